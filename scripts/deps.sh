#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the program and the tests need.
# Idempotent and non-interactive: only missing packages are installed.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config ccache python3
  libgtkmm-3.0-dev libsoup-3.0-dev nlohmann-json3-dev libssl-dev libicu-dev
  libayatana-appindicator3-dev librsvg2-dev libsecret-1-dev libpcre2-dev libwebp-dev libfribidi-dev
  libgtest-dev libgmock-dev
  openvpn openssl iproute2 nftables iptables libcap2-bin pkexec sudo procps locales
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools at-spi2-core libxtst-dev trayer openbox
  fonts-dejavu-core fonts-noto-color-emoji
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
