#!/usr/bin/env bash
# Runs a program inside a private session bus with a Secret Service: an
# unlocked gnome-keyring in a fresh HOME. Skips (exit 77) when the tools are
# missing.
set -u
program="$1"
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
inner='
  printf "%s" keyring-test-password | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  keyring=$!
  for _ in $(seq 1 50); do
    [ -S "$XDG_RUNTIME_DIR/keyring/control" ] && break
    sleep 0.1
  done
  "$0"
  status=$?
  kill "$keyring" 2>/dev/null
  wait "$keyring" 2>/dev/null
  exit $status
'
dbus-run-session -- bash -c "$inner" "$program"
