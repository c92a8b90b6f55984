#!/usr/bin/env bash
# Runs a program inside a private session bus with a Secret Service: an
# unlocked gnome-keyring in a fresh HOME (password "keyring-test-password"),
# or with --no-keyring one that has no keyring yet (the first store would ask
# to create one). The program learns which through NELVO_TEST_KEYRING
# ("unlocked" or "none"). Skips (exit 77) when the tools are missing.
set -u
mode=unlocked
if [ "${1:-}" = "--no-keyring" ]; then
  mode=none
  shift
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
export NELVO_TEST_KEYRING="$mode"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
inner='
  if [ "$NELVO_TEST_KEYRING" = unlocked ]; then
    printf "%s" keyring-test-password | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  else
    gnome-keyring-daemon --foreground --components=secrets >"$HOME/keyring.log" 2>&1 </dev/null &
  fi
  keyring=$!
  # Until the daemon owns the Secret Service name (a call before that would
  # have the bus start a second daemon); at most 30 s.
  for _ in $(seq 1 300); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" && break
    sleep 0.1
  done
  "$@"
  status=$?
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
  exit $status
'
dbus-run-session -- bash -c "$inner" run_with_keyring "$@"
