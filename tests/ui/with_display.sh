#!/usr/bin/env bash
# Runs a command under a private Xvfb display and a private D-Bus session bus.
# Xvfb picks a free display number itself (-displayfd), so parallel runs do not
# collide; both go away with the command.
set -euo pipefail
export NO_AT_BRIDGE=1
if [ -n "${NELVO_UI_KEEP_DISPLAY:-}" ] && [ -n "${DISPLAY:-}" ]; then
  exec dbus-run-session -- "$@"
fi
tmp=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$tmp"' EXIT
exec 3>"$tmp/display"
# Nothing here draws through OpenGL; without GLX the server starts in about
# half the time, which every ui test pays once.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -extension GLX >"$tmp/xvfb.log" 2>&1 &
xvfb_pid=$!
# A loaded machine can take a while to start the server: wait up to a minute.
for _ in $(seq 1 3000); do
  [ -s "$tmp/display" ] && break
  sleep 0.02
done
exec 3>&-
num=$(head -n1 "$tmp/display")
if [ -z "$num" ]; then
  echo "Xvfb did not start:" >&2
  cat "$tmp/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$num"
set +e
dbus-run-session -- "$@"
rc=$?
exit $rc
