// Typed input on any system: the reader of a Windows console (read_typed) fed the reads a console
// would make, through the same seam as ReadConsoleW, and the program's line reader over it. What
// a console brings must give the lines and the end of input that the same text gives as UTF-8
// bytes through a pipe. The wine leg types the same kinds of lines into a real console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cases.h"
#include "program.h"

namespace typed_input_tests {

using xlate_fixture::BasicLineReader;
using xlate_fixture::ReadResult;

// What a console gives, read after read: each read's UTF-16 units, at most the room the reader
// offers. An empty read is the end of input, and so is every read after the last.
struct TypedReads {
  std::vector<std::u16string> reads;
  size_t next = 0;
  xlate_fixture::TypedInput typed = {};

  long console_read(wchar_t* units, size_t room) {
    if (next == reads.size()) return 0;
    const std::u16string& read = reads[next++];
    if (read.size() > room) {
      ADD_FAILURE() << "read " << next << " brings " << read.size() << " units, but the reader "
                    << "offers room for " << room << ": no console would";
      return -1;
    }
    std::copy(read.begin(), read.end(), units);
    return static_cast<long>(read.size());
  }
  long operator()(unsigned char* buf, size_t size) {
    return xlate_fixture::read_typed(typed, buf, size, [this](wchar_t* units, size_t room) {
      return console_read(units, room);
    });
  }
};

// A pipe: the bytes as they stand, as many as the reader asks for.
struct PipedReads {
  std::string bytes;
  size_t at = 0;

  long operator()(unsigned char* buf, size_t size) {
    const size_t n = std::min(size, bytes.size() - at);
    std::memcpy(buf, bytes.data() + at, n);
    at += n;
    return static_cast<long>(n);
  }
};

// The verdict of each line the program's reader yields, then "end".
template <class Reads>
std::string answers(Reads reads) {
  const auto reader = std::make_unique<BasicLineReader<Reads>>(std::move(reads));
  std::string said;
  for (;;) {
    const ReadResult r = reader->next_line();
    if (r == ReadResult::end) return said + "end";
    said += r == ReadResult::event_line ? "event " : "other ";
  }
}

template <class Char>
std::basic_string<Char> repeat(const Char* run, size_t times) {
  std::basic_string<Char> text;
  for (size_t i = 0; i < times; ++i)
    text += run;
  return text;
}

struct TypedCase {
  const char* name;
  std::vector<std::u16string> reads;  // what each read of the console brings
  std::string piped;                  // the same text as a pipe would bring it
  const char* answers;                // each line's verdict and the end, both ways
};

// A read of a console ends at the end of a typed line (Enter gives CR LF) or when the room is
// full: 1024 units, 1023 after a high surrogate kept from the read before.
std::vector<TypedCase> typed_cases() {
  const std::u16string event = u"{\"type\":\"event\"}", line = event + u"\r\n";
  const std::string event8 = xft::kEvent, line8 = event8 + "\r\n";
  const std::u16string opened = u"{\"type\":\"event\",\"x\":\"";  // 21 units
  const std::string opened8 = "{\"type\":\"event\",\"x\":\"";
  const char* ideographic_space8 = "\xe3\x80\x80";
  return {
      {"a line over three full reads, of white space of three and two bytes a character",
       {event + repeat(u"\u3000", 1008), repeat(u"\u00a0", 1024), u"\u2028\r\n", line},
       event8 + repeat(ideographic_space8, 1008) + repeat("\xc2\xa0", 1024) + "\xe2\x80\xa8\r\n" +
           line8,
       "event event end"},
      {"a surrogate pair cut between two short reads",
       {opened + u"\xD83D", u"\xDE00\"}\r\n", line},
       opened8 + "\xf0\x9f\x98\x80\"}\r\n" + line8,
       "event event end"},
      {"a surrogate pair cut at the end of a full read, and a full read after it",
       {opened + repeat(u"a", 1002) + u"\xD83D", u"\xDE00" + repeat(u"b", 1018) + u"\"}\r\n", line},
       opened8 + std::string(1002, 'a') + "\xf0\x9f\x98\x80" + std::string(1018, 'b') + "\"}\r\n" +
           line8,
       "event event end"},
      {"a read that brings a high surrogate alone",
       {opened, u"\xD83D", u"\xDE00\"}\r\n", line},
       opened8 + "\xf0\x9f\x98\x80\"}\r\n" + line8,
       "event event end"},
      {"Ctrl+Z after a line cut between its CR and LF",
       {event + u"\r", u"\n", u"\x1A\r\n", line},
       line8,
       "event end"},
      {"Ctrl+Z first", {u"\x1A\r\n", line}, "", "end"},
      {"Ctrl+Z inside a line is a character",
       {event + u"\x1A\r\n", u"a\x1A\r\n", line},
       event8 + "\x1A\r\na\x1A\r\n" + line8,
       "other other event end"},
      {"Ctrl+Z that starts a read inside a line is a character",
       {event, u"\x1A\r\n", line},
       event8 + "\x1A\r\n" + line8,
       "other event end"},
      {"Ctrl+Z after a line that fills a read to its LF",
       {event + repeat(u"\u3000", 1006) + u"\r\n", u"\x1A\r\n", line},
       event8 + repeat(ideographic_space8, 1006) + "\r\n",
       "event end"},
      {"Ctrl+Z right after an LF within one read", {line + u"\x1A\r\n" + line}, line8, "event end"},
      // A surrogate without its partner cannot be typed; like bytes that are not UTF-8, it ends
      // the input, and the line it is in is not answered.
      {"a high surrogate before a plain unit",
       {line, u"{\"x\":\"\xD83D\"}\r\n", line},
       line8 + "{\"x\":\"\xed\xa0\xbd\"}\r\n" + line8,
       "event end"},
      {"a high surrogate kept, and a read that brings no low half",
       {line, u"{\"x\":\"\xD83D", u"a\"}\r\n", line},
       line8 + "{\"x\":\"\xed\xa0\xbd" + "a\"}\r\n" + line8,
       "event end"},
      {"a lone low surrogate",
       {line, u"{\"x\":\"\xDE00\"}\r\n", line},
       line8 + "{\"x\":\"\xed\xb8\x80\"}\r\n" + line8,
       "event end"},
      {"a high surrogate kept at the end of input (an empty read)",
       {line, event + u"\xD83D", u"", line},
       line8 + event8 + "\xf0\x9f\x98",
       "event end"},
  };
}

TEST(TypedInput, LinesAndTheEndAsThroughAPipe) {
  for (const TypedCase& c : typed_cases()) {
    SCOPED_TRACE(c.name);
    const std::string piped = answers(PipedReads{c.piped});
    EXPECT_EQ(piped, c.answers) << "through the pipe";
    EXPECT_EQ(answers(TypedReads{c.reads}), piped) << "from the console";
  }
}

// Every character, as one unit or a surrogate pair, becomes the UTF-8 of the same code point, as
// the program's own UTF-8 check reads it.
TEST(TypedInput, EveryCharacterBecomesItsUtf8) {
  for (uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (xlate_fixture::is_high_surrogate(cp) || xlate_fixture::is_low_surrogate(cp)) continue;
    const wchar_t pair[] = {static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)),
                            static_cast<wchar_t>(0xDC00 + (cp & 0x3FF))};
    const wchar_t single[] = {static_cast<wchar_t>(cp)};
    unsigned char bytes[4];
    const size_t n = cp < 0x10000 ? xlate_fixture::utf16_to_utf8(single, 1, bytes)
                                  : xlate_fixture::utf16_to_utf8(pair, 2, bytes);
    const xlate_fixture::Char read =
        xlate_fixture::char_at(std::string_view(reinterpret_cast<const char*>(bytes), n));
    if (read.length != n || read.cp != cp) {
      ADD_FAILURE() << "U+" << std::hex << cp << " becomes " << n << " bytes, read back as U+"
                    << read.cp << " of " << std::dec << read.length << " bytes";
      return;
    }
  }
}

}  // namespace typed_input_tests
