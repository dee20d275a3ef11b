#!/usr/bin/env python3
"""Example host for xlate_fixture, standard library only.

Starts the fixture with pipes, sends it one event line, carries out the command lines it answers
with on a small in-memory editor (typed text goes into the buffer, "enter" adds a newline,
"ctrl+s" saves a snapshot, "ctrl+q" quits, pauses are really slept, the commit is taken) and
checks where the editor ends up.

    python3 host.py PATH/TO/xlate_fixture [--mode nocommit] [--watch]

Without --mode the fixture runs in its default mode (XLATE_FIXTURE_MODE removed from its
environment). With --watch the program is the drop-in, xlate_fixture_watch, started in the
fixture's place: what it writes to standard error is its report of the lines that got no answer,
shown after the session rather than taken for a fault. When the session fails (an answer that
does not come in time, say), whatever the program wrote to standard error is shown with the
failure: from the drop-in, why. Exit status 0 when the session went as the protocol says, 1
otherwise.
"""

import argparse
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time

# Generous: the fixture answers at once, but shared CI machines can be slow to start a process.
TIMEOUT_S = 20.0


class ProtocolError(Exception):
    pass


class Editor:
    """The host side of the protocol: a text buffer the fixture's commands act on."""

    def __init__(self):
        self.buffer = ""
        self.saved = None  # the buffer as of the last ctrl+s
        self.has_quit = False
        self.committed = False
        self.slept_ms = 0

    def apply(self, command):
        if not isinstance(command, dict) or len(command) != 1:
            raise ProtocolError(f"a command is an object with one member, got {command!r}")
        ((name, value),) = command.items()
        if self.has_quit and name != "commit":
            raise ProtocolError(f"{command!r} after ctrl+q")
        if name == "key" and isinstance(value, str):
            self.press(value)
        elif name == "text" and isinstance(value, str):
            self.buffer += value
        elif name == "delay_ms" and type(value) is int and value >= 0:
            time.sleep(value / 1000)
            self.slept_ms += value
        elif name == "commit" and value is True:
            self.committed = True
        else:
            raise ProtocolError(f"unknown command {command!r}")

    def press(self, key):
        if key == "enter":
            self.buffer += "\n"
        elif key == "ctrl+s":
            self.saved = self.buffer
        elif key == "ctrl+q":
            self.has_quit = True
        else:
            raise ProtocolError(f"unknown key {key!r}")

    def session_over(self, mode):
        # The default mode ends with the commit after ctrl+q; "nocommit" ends at ctrl+q.
        return self.has_quit and (mode == "nocommit" or self.committed)


def start_fixture(fixture, mode, stderr_file):
    env = dict(os.environ)
    env.pop("XLATE_FIXTURE_MODE", None)
    if mode is not None:
        env["XLATE_FIXTURE_MODE"] = mode
    return subprocess.Popen([fixture], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=stderr_file, env=env, bufsize=0)


def start_line_reader(stream):
    """Reads lines on a thread so that every wait for the fixture can have a timeout."""
    lines = queue.Queue()

    def pump():
        for raw in stream:
            lines.put(raw)
        lines.put(None)  # end of output

    threading.Thread(target=pump, daemon=True).start()
    return lines


def next_line(lines):
    try:
        return lines.get(timeout=TIMEOUT_S)
    except queue.Empty:
        raise ProtocolError(f"no answer from the fixture within {TIMEOUT_S} s") from None


def parse_command(raw):
    if not raw.endswith(b"\n") or raw.endswith(b"\r\n"):
        raise ProtocolError(f"a command line ends in exactly one LF, got {raw!r}")
    return json.loads(raw.decode("utf-8"))


def run_session(fixture, mode, watch):
    editor = Editor()
    with tempfile.TemporaryFile() as stderr_file:
        proc = start_fixture(fixture, mode, stderr_file)
        try:
            lines = start_line_reader(proc.stdout)
            # Lines that are not events are ignored; the event line may carry any other members.
            proc.stdin.write(b'{"type":"hello"}\n')
            proc.stdin.write(b'{"type":"event","name":"open","id":1}\n')
            proc.stdin.flush()
            # The answer comes while our side of the pipe is still open: act on each line as it
            # arrives.
            while not editor.session_over(mode):
                raw = next_line(lines)
                if raw is None:
                    raise ProtocolError("the fixture ended its output in the middle of an answer")
                editor.apply(parse_command(raw))
            proc.stdin.close()
            extra = next_line(lines)
            if extra is not None:
                raise ProtocolError(f"output after the answer: {extra!r}")
            status = proc.wait(timeout=TIMEOUT_S)
        except ProtocolError as error:
            # The drop-in has said on standard error why an answer did not come.
            stderr_file.seek(0)
            errors = stderr_file.read().decode("utf-8", "replace")
            if errors:
                raise ProtocolError(f"{error}; the program's standard error:\n{errors}") from None
            raise
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        stderr_file.seek(0)
        errors = stderr_file.read()
    if status != 0:
        raise ProtocolError(f"the fixture exited with status {status}")
    if errors and not watch:
        raise ProtocolError(f"the fixture wrote to stderr: {errors!r}")
    return editor, errors.decode("utf-8", "replace")


def check_final_state(editor, mode):
    if mode == "nocommit":
        # Saved once, before typing; quits with the typed line unsaved and nothing committed.
        expected = ("XLATE_OK\n", "", True, False, 50)
    else:
        expected = ("XLATE_OK\n", "XLATE_OK\n", True, True, 100)
    got = (editor.buffer, editor.saved, editor.has_quit, editor.committed, editor.slept_ms)
    if got != expected:
        raise ProtocolError(
            "final state (buffer, saved, quit, committed, slept_ms) is "
            f"{got!r}, expected {expected!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("fixture", help="path of the xlate_fixture program")
    parser.add_argument("--mode", help="XLATE_FIXTURE_MODE for the fixture (default: unset)")
    parser.add_argument("--watch", action="store_true",
                        help="the program is xlate_fixture_watch: show its report")
    args = parser.parse_args()
    try:
        editor, report = run_session(args.fixture, args.mode, args.watch)
        check_final_state(editor, args.mode)
    except (ProtocolError, OSError, ValueError, subprocess.TimeoutExpired) as error:
        print(f"host.py: {error}", file=sys.stderr)
        return 1
    print(f"host.py: mode {args.mode or '(unset)'}: buffer {editor.buffer!r}, saved "
          f"{editor.saved!r}, committed {editor.committed}, slept {editor.slept_ms} ms")
    # The drop-in's report: here, of the line it ignored and of the end of input.
    print(report, end="", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
