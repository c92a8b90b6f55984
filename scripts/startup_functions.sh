#!/usr/bin/env bash
# Writes app/startup_functions.txt: the functions of libnelvoapp.so that a
# start runs until the window idles, sorted by name.
# The build places them together at the front of the library's code (see
# app/CMakeLists.txt), so a start maps a few hundred kilobytes of code instead
# of pages spread over the whole library. Run it after a Release build when
# the start-up path changed much (on a busy machine the tool may not reach
# the idle window within the run: give it more seconds, and compare the
# count with the last list's); a function missing from the list still
# works, it only lands in the rest of the code. A name ending in ".cold" is
# the cold part of that function.
#
#   bash scripts/startup_functions.sh [build dir] [seconds]   (defaults build-rel, 90)
#
# The loopback program runs under valgrind's call-graph tool (about fifty
# times slower than usual, hence the long run) with a private HOME, on a
# private display; the tool's record is read and dropped.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build-rel}" && pwd)"
seconds="${2:-90}"
program="$build/tests/loopback_app/nelvovpn"
[ -x "$program" ] || { echo "no $program: build first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache"
HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  NELVO_SKIP_PKEXEC=1 NELVO_KS_SKIP_INSTALL=1 \
  bash "$root/tests/ui/with_display.sh" timeout -s TERM "$seconds" \
  valgrind --tool=callgrind --demangle=no --compress-strings=no --compress-pos=no --dump-instr=no \
  --callgrind-out-file="$work/record.%p" "$program" >"$work/log" 2>&1 || true
record=$(ls -S "$work"/record.* 2>/dev/null | head -n1)
[ -n "$record" ] || { cat "$work/log" >&2; echo "valgrind wrote no record" >&2; exit 1; }
# Every function of the library that ran ("fn=" under an "ob=" naming it,
# without the recursion depth the tool appends), the cold parts GCC split off
# among them (a start with no service throws). A complete constructor or
# destructor (C1, D1) is an alias of the base one (C2, D2), whose section
# holds the code: both are listed.
awk '
  /^ob=/ { inLibrary = ($0 ~ /\/libnelvoapp\.so$/) }
  /^fn=/ && inLibrary {
    name = substr($0, 4)
    sub(/\047[0-9]+$/, "", name)
    if (name ~ /^0x/ || seen[name]++) next
    print name
    base = name
    if (sub(/C1E/, "C2E", base) || sub(/D1E/, "D2E", base)) if (!seen[base]++) print base
  }' "$record" >"$work/functions"
{
  echo "# Functions of libnelvoapp.so a start runs, written by scripts/startup_functions.sh."
  LC_ALL=C sort -u "$work/functions"
} >"$root/app/startup_functions.txt"
echo "$(wc -l <"$work/functions") functions in app/startup_functions.txt"
