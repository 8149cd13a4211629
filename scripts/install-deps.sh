#!/usr/bin/env bash
# Installs every Debian 12 package Morva needs to build, run and test. Run as root.
# Installs only what is missing, so a machine that has everything returns at once.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qt6-httpserver-dev qt6-websockets-dev qt6-serialport-dev qt6-declarative-dev qt6-svg-dev
  qt6-datavisualization-dev libqt6opengl6-dev libqt6sql6-sqlite qt6-qpa-plugins
  libqcustomplot-dev liblog4cplus-dev libmuparser-dev libqrcodegencpp-dev libsqlite3-dev
  # the secret store's desktop keyring; its tests start gnome-keyring on a private session bus
  qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus-daemon
  fonts-dseg
  libgl-dev libegl-dev libgl1-mesa-dri libglx-mesa0 xvfb xauth x11-utils imagemagick
  fonts-dejavu-core libbenchmark-dev
  fonts-roboto-unhinted libfontconfig-dev
  # llvm-symbolizer (llvm) and the C library's symbols (libc6-dbg) name the functions of a
  # sanitizer report; the ThreadSanitizer suppressions (tests/tsan.supp) match those names
  clang libclang-rt-dev lld llvm libc6-dbg
  chromium
)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js and npm run the MCP SDK of the tests: Debian's own where the machine has none.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
else
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The official MCP SDK from npm, the real client of the MCP server's tests, at the version of its
# lock file (the machine's Node 20 runs it).
mcpclient="$(dirname "$0")/../tests/remote/mcpclient"
if [ ! -f "$mcpclient/node_modules/.package-lock.json" ] \
   || ! cmp -s "$mcpclient/package-lock.json" "$mcpclient/node_modules/.morva-lock"; then
  echo "install-deps: installing the MCP SDK for the tests (npm ci)"
  (cd "$mcpclient" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.morva-lock)
fi
