#!/usr/bin/env bash
# Start-up benchmark of the real program: launch to first drawn frame and the
# resident memory once the whole start-up (services, tray, kill-switch
# removal) has run. Uses the launch benchmark program with private user
# folders under a private X display. It starts the loopback program copy of
# the test build (build/tests/loopback_app), whose requests stay on this
# machine.
#
#   bench/startup_bench.sh [build-dir] [pairs] [idle-seconds]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-8}"
idle="${3:-3}"
bench="$build/bin/bench/launch_bench"
[ -x "$bench" ] || { echo "startup_bench: build $bench first" >&2; exit 2; }
[ -x "$build/tests/loopback_app/nelvovpn" ] || { echo "startup_bench: build the tests (loopback program copy) first" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
# launch_bench keeps the kill-switch removal off the authorisation prompt and
# from installing its root helper.
exec "$root/tests/ui/with_display.sh" "$bench" "$runs" "$idle"
