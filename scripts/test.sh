#!/usr/bin/env bash
# Installs what is missing, checks the layers (scripts/check_layers.sh),
# builds, and runs every test (labels unit, integration, engine, ui). Tests
# that need root, namespaces or a display set them up themselves and skip with
# a message where the machine lacks them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NELVO_BUILD_DIR:-$root/build}"
"$root/scripts/deps.sh"
bash "$root/scripts/check_layers.sh"
"$root/scripts/build.sh"
cd "$build"
# Two tests a core: most of a test's time is spent waiting (for its display
# server, a tunnel, a timer), so one a core leaves the cores half idle.
ctest --output-on-failure -j "${NELVO_TEST_JOBS:-$(( $(nproc) * 2 ))}" --timeout 600 "$@"
