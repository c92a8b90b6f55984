#!/usr/bin/env bash
# Configures and builds into build/ (or $NELVO_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NELVO_BUILD_DIR:-$root/build}"
jobs="${NELVO_JOBS:-$(nproc)}"
# A machine shared by several builds may cap the jobs in an untracked file.
[ -z "${NELVO_JOBS:-}" ] && [ -f "$root/.build-jobs" ] && jobs="$(cat "$root/.build-jobs")"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${NELVO_BUILD_TYPE:-Release}" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
