#!/usr/bin/env bash
# Shows the program as compilers and processors that the builds here never use would see it, and
# fails on anything compiler-specific left in what they would compile.
#
#   tests/portability/check_views.sh [SOURCE] [WORK_DIR]
#
# SOURCE defaults to tests/fixtures/xlate_fixture.cpp, WORK_DIR (where the views are written) to a
# temporary directory. Each view is made with unifdef from the macros that compiler and processor
# define; every other compiler or processor macro that the file tests is taken as undefined, and
# the program's own XLATE_FIXTURE_* options stay open, so a view holds the code of every build
# of that compiler. Macros the file derives itself (#define inside a guarded block) follow from
# the view: one whose definition went with its block counts as undefined, one defined outside
# every condition as defined, and the view is made again until nothing changes.
#
#   msvc-x64          Visual C++ for Windows x86-64: the SSE2 blocks, and the AVX2, BMI2 and
#                     PCLMUL ones chosen at run time (__cpuidex, _xgetbv); no NEON. The AVX2
#                     level must be there.
#   msvc-arm64        Visual C++ for Windows on ARM64: the NEON blocks, no x86 intrinsics. The
#                     NEON blocks must be there.
#   unknown           a compiler and a processor that the file does not know, on a POSIX
#                     system: no intrinsics at all.
#   gcc-x86-64-portable  g++ on Linux x86-64 with XLATE_FIXTURE_PORTABLE: the scalar code only,
#                     as the portable build compiles it.
#
# Removed lines stay as blank lines, so the line numbers of a finding are those of SOURCE.
# Comments are not searched. Each view is then compiled with -std=c++20 -pedantic-errors -Werror
# -Wall -Wextra -fsyntax-only: the Visual C++ x86-64 view by the MinGW-w64 compiler, with the
# instruction sets of the AVX2 level enabled (Visual C++ builds any intrinsic anywhere), the
# ARM64 view by clang++ for aarch64-w64-windows-gnu on the MinGW-w64 headers (where clang++ and
# those headers are present), the others by the host's g++ (and clang++ where present). Exit
# status 0 when every view is clean, 1 on findings, 2 on a usage or tool error; without unifdef
# it says "left out" and ends with 0.
# shellcheck disable=SC2034  # the token lists below are used by name, in search_view
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_file=${1:-$here/../fixtures/xlate_fixture.cpp}
work_dir=${2:-}
if [[ ! -f $source_file ]]; then
  echo "check_views.sh: no such file: $source_file" >&2
  exit 2
fi
if ! command -v unifdef >/dev/null; then
  echo "Portability check left out: unifdef not found (Debian: unifdef)"
  exit 0
fi
if [[ -z $work_dir ]]; then
  work_dir=$(mktemp -d)
  trap 'rm -rf "$work_dir"' EXIT
fi
mkdir -p "$work_dir"

# ---------------------------------------------------------------------------------------------
# What may not be left, as "regex<TAB>why". Extended regular expressions, matched per line.
# ---------------------------------------------------------------------------------------------

# Compiler extensions: Visual C++ knows none of the GNU ones, GCC and Clang none of Visual C++'s,
# and an unknown compiler may know neither.
forbidden_everywhere=(
  $'__builtin\tGCC/Clang built-in: use <bit> (std::countr_zero, std::popcount, ...)'
  $'__attribute__\tGNU attribute syntax: put it in a block guarded for GCC/Clang'
  $'(gnu|clang|msvc)::\tvendor attribute: only through a macro that is empty on other compilers'
  $'__declspec|__forceinline|__assume\\b|__restrict|__inline\\b|__int(8|16|32|64|128)\\b\tcompiler keyword'
  $'__extension__|__typeof|\\btypeof\\b|__alignof__|__thread\\b|__label__\tGNU keyword'
  $'\\basm\\b|__asm\tinline assembly'
  $'#[[:space:]]*pragma[[:space:]]+(GCC|clang|intrinsic|optimize|warning|loop)\\b\tcompiler pragma'
  $'__has_builtin|__has_attribute|__has_feature|__is_identifier\tcompiler feature test (not C++20)'
  $'cpuid\\.h|__get_cpuid|x86intrin\\.h\tGCC/Clang processor header or function'
)

# Processor intrinsics: none may be left where the processor is unknown or the build is portable.
forbidden_intrinsics=(
  $'[a-z]*intrin\\.h|arm_neon\\.h|arm_acle\\.h|altivec\\.h|vecintrin\\.h\tintrinsics header'
  $'\\b_mm(256|512)?_[a-z0-9_]+|\\b__m(64|128|256|512)[a-z]?\\b\tSIMD intrinsic or vector type'
  $'\\b(__cpuid|__cpuidex|_xgetbv|_BitScan(Forward|Reverse)(64)?|__popcnt(16|64)?|_byteswap_[a-z0-9]+)|\\b_(tz|lz)cnt_u(32|64)|\\b_p(ext|dep)_u(32|64)\tprocessor intrinsic'
)

# On x86-64 no NEON, on ARM64 nothing of x86.
forbidden_neon=(
  $'arm_neon\\.h|\\bv[a-z0-9_]+q?_[usfp](8|16|32|64)\\b|\\b(u?int|float|poly)[0-9]+x[0-9]+_t\\b\tNEON intrinsic or type'
)
forbidden_x86=(
  $'[a-z]*intrin\\.h|\\b_mm(256|512)?_[a-z0-9_]+|\\b__m(64|128|256|512)[a-z]?\\b\tx86 intrinsic or type'
  $'\\b(__cpuid|__cpuidex|_xgetbv|_p(ext|dep)_u(32|64))\\b\tx86 instruction'
)

# What a view must hold: the vector level of its processor, so that a guard that no longer lets
# it through fails the check instead of leaving it unchecked.
required_msvc_x64=(
  $'\\b_mm256_movemask_epi8\\b\tthe AVX2 blocks'
  $'\\b__cpuidex\\b\tthe run-time choice of the AVX2 level'
  $'\\b_pext_u64\\b\tthe PEXT blocks'
)
required_msvc_arm64=(
  $'\\bvpaddq_u8\\b\tthe NEON masks'
  $'\\bvqtbl1q_u8\\b\tthe NEON UTF-8 check'
)

# ---------------------------------------------------------------------------------------------
# Views
# ---------------------------------------------------------------------------------------------

# Macros of the language and the standard library, the same for every compiler: left open.
is_neutral_macro() {
  [[ $1 =~ ^(__cplusplus|__has_include|__has_cpp_attribute|__cpp_[A-Za-z0-9_]*|__STDC[A-Za-z0-9_]*|NDEBUG)$ ]]
}

# The program's own options (XLATE_FIXTURE_*) that the file does not define itself: left open.
is_program_option() {
  [[ $1 == XLATE_FIXTURE_* ]] && ! grep -qE "^[[:space:]]*#[[:space:]]*define[[:space:]]+$1\\b" \
    "$source_file"
}

# Removes comments, keeping strings, character literals and every line break.
strip_comments() {
  perl -0777 -pe '
    s{ (//[^\n]*)
     | (/\*.*?\*/)
     | (R"([^(\s]*)\(.*?\)\4")
     | ("(?:\\.|[^"\\\n])*")
     | (\x27(?:\\.|[^\x27\\\n])*\x27)
     }{ defined $1 ? "" : defined $2 ? ($2 =~ tr/\n//cdr) : $& }gsex' "$1"
}

# unifdef with the given -D/-U arguments. A condition that also tests a program option stays,
# and the compiler macros in it get the view's values, so that the compiler that compiles the
# view does not put its own in. Then comments are removed for the search.
make_view() {  # out_file defs...
  local out=$1
  shift
  unifdef -x2 -b "$@" -o "$out.unifdef" "$source_file" || return 2
  VIEW_ARGS="$*" perl -pe '
    BEGIN {
      for (split / /, $ENV{VIEW_ARGS}) {
        if (/^-D(\w+)(?:=(\S+))?$/) { $value{$1} = defined $2 ? $2 : 1; $defined{$1} = 1 }
        elsif (/^-U(\w+)$/) { $value{$1} = 0; $defined{$1} = 0 }
      }
    }
    if (/^\s*#\s*(?:el)?if\b/) {
      s{\bdefined\s*(?:\(\s*(\w+)\s*\)|(\w+))}{
        my $n = $1 // $2; exists $defined{$n} ? $defined{$n} : $&
      }ge;
      s{(?<!defined\()(?<!defined )\b(\w+)\b}{ exists $value{$1} ? $value{$1} : $1 }ge;
    }' "$out.unifdef" >"$out.raw" || return 2
  strip_comments "$out.raw" >"$out" || return 2
}

# For each macro the file #defines itself, its state in a view: "U" when no definition is left,
# "D=value" when one is left outside every conditional, nothing when it still depends on a
# condition. Prints "-U NAME" / "-D NAME[=value]" arguments.
derived_macro_args() {  # view_file
  local view=$1 name
  # Only those that some condition tests.
  for name in $(comm -12 <(unifdef -s "$source_file" | sort -u) \
                  <(grep -oE '^[[:space:]]*#[[:space:]]*define[[:space:]]+[A-Za-z_][A-Za-z0-9_]*' \
                      "$source_file" | awk '{print $NF}' | sort -u)); do
    awk -v name="$name" '
      /^[[:space:]]*#[[:space:]]*if(n?def)?([^A-Za-z0-9_]|$)/ { depth++ }
      /^[[:space:]]*#[[:space:]]*endif/ { depth-- }
      $0 ~ "^[[:space:]]*#[[:space:]]*undef[[:space:]]+" name "([^A-Za-z0-9_]|$)" { undefs++ }
      $0 ~ "^[[:space:]]*#[[:space:]]*define[[:space:]]+" name "([^A-Za-z0-9_]|$)" {
        defines++
        if (depth == 0) {
          top++
          value = $0
          sub("^[[:space:]]*#[[:space:]]*define[[:space:]]+" name "[[:space:]]*", "", value)
        }
      }
      END {
        if (defines == 0 && undefs == 0) print "-U" name
        else if (defines == 1 && top == 1 && undefs == 0)
          print (value ~ /^[0-9]+$/ ? "-D" name "=" value : "-D" name)
      }' "$view"
  done
}

# Every compiler or processor macro that the file tests and the view does not define is taken as
# undefined: a compiler defines only its own.
platform_undefs() {  # defined_names...
  local name
  for name in $(unifdef -s "$source_file" | sort -u); do
    is_neutral_macro "$name" && continue
    is_program_option "$name" && continue
    grep -qE "^[[:space:]]*#[[:space:]]*define[[:space:]]+$name\\b" "$source_file" && continue
    [[ " $* " == *" $name "* ]] && continue
    echo "-U$name"
  done
}

# Makes the view of one configuration, resolving the file's own derived macros until stable.
build_view() {  # out_file defines...   (defines as NAME or NAME=VALUE)
  local out=$1
  shift
  local -a args=() names=()
  local d
  for d in "$@"; do
    args+=("-D$d")
    names+=("${d%%=*}")
  done
  mapfile -t undefs < <(platform_undefs "${names[@]}")
  args+=("${undefs[@]}")
  local derived previous=""
  for _ in 1 2 3 4 5 6; do
    make_view "$out" "${args[@]}" || return 2
    derived=$(derived_macro_args "$out" | tr '\n' ' ')
    [[ $derived == "$previous" ]] && break
    previous=$derived
    # shellcheck disable=SC2206
    args=("${args[@]}" $derived)
  done
  printf '%s\n' "${args[@]}" >"$out.args"
}

findings=0
# Every finding goes to this file; the output shows the first few of each kind in each view.
all_findings=$work_dir/findings.txt
: >"$all_findings"
shown_per_kind=4

# Fails when a view lacks what it must hold.
require_in_view() {  # view_name view_file lists...
  local view_name=$1 view_file=$2
  shift 2
  local list entry regex why
  for list in "$@"; do
    local -n entries=$list
    for entry in "${entries[@]}"; do
      regex=${entry%%$'\t'*}
      why=${entry#*$'\t'}
      if ! grep -qE -- "$regex" "$view_file"; then
        printf "%s: [%s] %s missing: nothing matches '%s'\n" "$source_file" "$view_name" "$why" \
          "$regex" | tee -a "$all_findings"
        findings=$((findings + 1))
      fi
    done
    unset -n entries
  done
}

search_view() {  # view_name view_file lists...
  local view_name=$1 view_file=$2
  shift 2
  local list entry regex why hits hit line text token count
  for list in "$@"; do
    local -n entries=$list
    for entry in "${entries[@]}"; do
      regex=${entry%%$'\t'*}
      why=${entry#*$'\t'}
      hits=$(grep -nE -- "$regex" "$view_file") || continue
      count=0
      while IFS= read -r hit; do
        line=${hit%%:*}
        text=${hit#*:}
        token=$(grep -oE -- "$regex" <<<"$text" | head -1)
        text=${text#"${text%%[![:space:]]*}"}
        printf "%s:%s: [%s] '%s': %s\n      %s\n" "$source_file" "$line" "$view_name" "$token" \
          "$why" "$text" >>"$all_findings"
        count=$((count + 1))
        ((count <= shown_per_kind)) && tail -n 2 "$all_findings"
      done <<<"$hits"
      ((count > shown_per_kind)) &&
        echo "      ... and $((count - shown_per_kind)) more of these in this view (all: $all_findings)"
      findings=$((findings + count))
    done
    unset -n entries
  done
}

compile_view() {  # view_name view_file compiler [extra flags...]
  local view_name=$1 view_file=$2 compiler=$3
  shift 3
  if ! command -v "$compiler" >/dev/null; then
    echo "[$view_name] not compiled: $compiler not found"
    return 0
  fi
  # The view's line numbers are the source's: errors point into the source file.
  { printf '#line 1 "%s"\n' "$source_file"; cat "$view_file.raw"; } >"$view_file.cpp"
  local log
  if log=$("$compiler" -std=c++20 -pedantic-errors -Werror -Wall -Wextra -fsyntax-only "$@" \
             -x c++ "$view_file.cpp" 2>&1); then
    echo "[$view_name] compiles with $compiler $*"
  else
    echo "[$view_name] does not compile with $compiler -std=c++20 -pedantic-errors $*:"
    sed -e 's/^/      /' <<<"$log" | head -40
    findings=$((findings + 1))
  fi
}

# The ARM64 view, compiled by clang++ for Windows on ARM64 on the MinGW-w64 headers: Windows'
# and the C library's from MinGW-w64, the C++ library's from its x86-64 g++ (the same for any
# processor but for a configuration header), the NEON one from clang.
compile_msvc_arm64_view() {
  local why="" resource_dir cxx_dir
  if ! command -v clang++ >/dev/null; then
    why="clang++ not found"
  else
    resource_dir=$(clang++ -print-resource-dir 2>/dev/null)
    cxx_dir=$(find /usr/lib/gcc/x86_64-w64-mingw32 -maxdepth 3 -type d -path '*/include/c++' \
                2>/dev/null | sort | head -1)
    if [[ ! -f /usr/share/mingw-w64/include/windows.h || -z $cxx_dir ]]; then
      why="the MinGW-w64 headers not found (Debian: g++-mingw-w64-x86-64)"
    elif [[ ! -f $resource_dir/include/arm_neon.h ]]; then
      why="clang's arm_neon.h not found"
    fi
  fi
  if [[ -n $why ]]; then
    echo "[msvc-arm64] not compiled: $why"
    return 0
  fi
  compile_view msvc-arm64 "$work_dir/msvc-arm64" clang++ --target=aarch64-w64-windows-gnu \
    -nostdinc -isystem "$cxx_dir" -isystem "$cxx_dir/x86_64-w64-mingw32" \
    -isystem "$resource_dir/include" -isystem /usr/share/mingw-w64/include
}

# Visual C++ 2022 (17.8) for x86-64 and for ARM64, compiling C++20 (/std:c++20).
msvc_defines=(_MSC_VER=1938 _MSC_FULL_VER=193833130 _MSVC_LANG=202002 _WIN32=1 _WIN64=1
              _M_X64=100 _M_AMD64=100)
msvc_arm64_defines=(_MSC_VER=1938 _MSC_FULL_VER=193833130 _MSVC_LANG=202002 _WIN32=1 _WIN64=1
                    _M_ARM64=1)
# g++ 12 on Linux x86-64, the portable build.
gcc_defines=(__GNUC__=12 __GNUC_MINOR__=2 __x86_64__=1 __amd64__=1 __SSE__=1 __SSE2__=1
             __linux__=1 __unix__=1 __LP64__=1 __BYTE_ORDER__=1234 __ORDER_LITTLE_ENDIAN__=1234
             __ORDER_BIG_ENDIAN__=4321 XLATE_FIXTURE_PORTABLE=1)

echo "Portability check of $source_file (views in $work_dir)"
build_view "$work_dir/msvc-x64" "${msvc_defines[@]}" || exit 2
build_view "$work_dir/msvc-arm64" "${msvc_arm64_defines[@]}" || exit 2
build_view "$work_dir/unknown" || exit 2
build_view "$work_dir/gcc-x86-64-portable" "${gcc_defines[@]}" || exit 2

search_view msvc-x64 "$work_dir/msvc-x64" forbidden_everywhere forbidden_neon
search_view msvc-arm64 "$work_dir/msvc-arm64" forbidden_everywhere forbidden_x86
require_in_view msvc-x64 "$work_dir/msvc-x64" required_msvc_x64
require_in_view msvc-arm64 "$work_dir/msvc-arm64" required_msvc_arm64
search_view unknown "$work_dir/unknown" forbidden_everywhere forbidden_intrinsics
search_view gcc-x86-64-portable "$work_dir/gcc-x86-64-portable" forbidden_everywhere \
  forbidden_intrinsics

compile_view msvc-x64 "$work_dir/msvc-x64" x86_64-w64-mingw32-g++ -mavx2 -mbmi -mbmi2 -mlzcnt \
  -mpclmul -mpopcnt -mxsave
compile_msvc_arm64_view
compile_view unknown "$work_dir/unknown" g++
compile_view unknown "$work_dir/unknown" clang++
compile_view gcc-x86-64-portable "$work_dir/gcc-x86-64-portable" g++ -DXLATE_FIXTURE_PORTABLE

if ((findings > 0)); then
  echo "Portability check FAILED: $findings finding(s) above (file:line: [view] token: why)"
  exit 1
fi
echo "Portability check passed: msvc-x64, msvc-arm64, unknown and gcc-x86-64-portable views are clean"
