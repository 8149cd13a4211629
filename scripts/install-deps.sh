#!/usr/bin/env bash
# Installs the Debian 12 packages Morva needs. Run as root. Installs only what is missing, so a
# machine that has everything returns at once.
#   scripts/install-deps.sh            everything: the program's packages and the tests' (what
#                                      scripts/test.sh runs), with the tests' MCP SDK from npm
#   scripts/install-deps.sh --program  only what building and running the program takes (what
#                                      scripts/run.sh runs); no npm, no browser, no sanitizers
#   scripts/install-deps.sh --package  what `cpack -G DEB` takes beside the program's build
set -euo pipefail
mode=all
for arg in "$@"; do
  case "$arg" in
    --program) mode=program ;;
    --package) mode=package ;;
    *) echo "usage: scripts/install-deps.sh [--program | --package]" >&2; exit 2 ;;
  esac
done
# Building and running the program, its EDIABAS stand-in and the sample ECUs: what the run command
# builds and nothing else. QCustomPlot comes as Debian's Qt 6 library alone: its header is taken
# out of libqcustomplot-dev's archive below, since that package would install Qt 5's development
# packages too. Qt's lconvert (qt6-l10n-tools, which pulls a second libclang) serves only the
# Translation Manager's .po to .qm step: the package recommends it, the tests install it.
PROGRAM_PACKAGES=(
  # One compiler: clang (its C and C++ libraries' headers and binutils come with it), with lld;
  # with its precompiled headers it builds the program in about half the CPU time of g++
  # (scripts/build.sh), so build-essential's g++ and make stay off the run command's machine.
  cmake ninja-build pkg-config
  clang lld
  qt6-base-dev qt6-base-dev-tools
  qt6-httpserver-dev qt6-websockets-dev qt6-serialport-dev qt6-declarative-dev qt6-svg-dev
  qt6-datavisualization-dev libqt6opengl6-dev libqt6sql6-sqlite qt6-qpa-plugins
  libqcustomplot2.1-qt6 liblog4cplus-dev libmuparser-dev libqrcodegencpp-dev
  # the secret store's desktop keyring
  qtkeychain-qt6-dev libsecret-1-0
  # the PostgreSQL session store (Qt's QPSQL driver)
  libqt6sql6-psql
  # MQTT publishing of live values: Debian's own MQTT client library
  libmosquitto-dev
  fonts-dseg fonts-dejavu-core fonts-roboto-unhinted libfontconfig-dev
  libgl-dev libegl-dev libgl1-mesa-dri libglx-mesa0
)
# Packing the Debian package: dpkg-shlibdeps (dpkg-dev) names the libraries the program links, and
# CPack's DEB generator reads every file's kind with file.
PACKAGE_PACKAGES=(dpkg-dev file)
# Only the tests, the benchmarks and the developer tools need these.
TEST_PACKAGES=(
  # the compiler cache of the test command's trees, and the checkout it tests
  ccache git ca-certificates
  # Qt's LinguistTools, which the test tree asks for, lconvert of the translation tests, and the
  # Debian package tools of the package's test (dpkg-shlibdeps)
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools dpkg-dev libsqlite3-dev
  # the package's test packs with file and reads the package as Debian's tools do
  file lintian appstream desktop-file-utils man-db
  # the secret store's tests start gnome-keyring on a private session bus
  gnome-keyring dbus-daemon
  # the MQTT tests and the fleet benchmark start a real broker (and make its password file and,
  # with openssl, its certificates)
  mosquitto openssl
  xvfb xauth x11-utils imagemagick
  libbenchmark-dev
  # llvm-symbolizer (llvm) and the C library's symbols (libc6-dbg) name the functions of a
  # sanitizer report; the ThreadSanitizer suppressions (tests/tsan.supp) match those names
  libclang-rt-dev llvm libc6-dbg
  # the browser pages' tests drive Debian's Chromium
  chromium
  # the session store's tests and benchmark start a PostgreSQL 15 of their own
  postgresql-15
  # the check of the tests' waits (scripts/waitcheck.py) and the tests' independent CSV reader
  python3
)
PACKAGES=("${PROGRAM_PACKAGES[@]}")
[ "$mode" = package ] && PACKAGES=("${PACKAGE_PACKAGES[@]}")
[ "$mode" = all ] && PACKAGES+=("${TEST_PACKAGES[@]}")
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js and npm run the MCP SDK of the tests: Debian's own where the machine has none.
if [ "$mode" = all ] && ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
  # The downloaded archives are not needed once installed (about 290 MiB for the program's).
  $SUDO apt-get clean
fi
[ "$mode" = package ] && exit 0

# QCustomPlot's header, of the version of the library installed above, from libqcustomplot-dev's
# archive unpacked into .deps/ (CMakeLists.txt looks there), never installed. A machine that has
# the whole package (an older set-up) uses its own.
qcp_root="$(cd "$(dirname "$0")/.." && pwd)/.deps/qcustomplot"
qcp_version=$(dpkg-query -W -f='${Version}' libqcustomplot2.1-qt6)
if [ ! -f /usr/include/qcustomplot.h ] \
   && [ "$(cat "$qcp_root/version" 2>/dev/null)" != "$qcp_version" ]; then
  echo "install-deps: unpacking the QCustomPlot header of libqcustomplot-dev $qcp_version into .deps/"
  download=$(mktemp -d)
  fetch() { (cd "$download" && apt-get download -q -o APT::Sandbox::User=root \
    "libqcustomplot-dev=$qcp_version" >/dev/null); }
  # Package lists older than the installed library (nothing else was missing) are renewed once.
  fetch || { $SUDO apt-get update -q >/dev/null && fetch; }
  rm -rf "$qcp_root"
  mkdir -p "$qcp_root"
  dpkg-deb -x "$download"/libqcustomplot-dev_*.deb "$qcp_root"
  rm -rf "$download"
  echo "$qcp_version" > "$qcp_root/version"
fi
[ "$mode" = program ] && exit 0

# The official MCP SDK from npm, the real client of the MCP server's tests, at the version of its
# lock file (the machine's Node 20 runs it).
mcpclient="$(dirname "$0")/../tests/remote/mcpclient"
if [ ! -f "$mcpclient/node_modules/.package-lock.json" ] \
   || ! cmp -s "$mcpclient/package-lock.json" "$mcpclient/node_modules/.morva-lock"; then
  echo "install-deps: installing the MCP SDK for the tests (npm ci)"
  (cd "$mcpclient" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.morva-lock)
fi
# The official MCP conformance suite, run against the server's fixture program by tst_mcpconformance.
conformance="$(dirname "$0")/../tests/remote/mcpconformance"
if [ ! -f "$conformance/node_modules/.package-lock.json" ] \
   || ! cmp -s "$conformance/package-lock.json" "$conformance/node_modules/.morva-lock"; then
  echo "install-deps: installing the MCP conformance suite for the tests (npm ci)"
  (cd "$conformance" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.morva-lock)
fi
