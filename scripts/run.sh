#!/usr/bin/env bash
# Installs the dependencies, builds Morva and starts it on the bundled EDIABAS stand-in and
# sample ECU set. Without a display it runs offscreen and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
cd build/bin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found, starting Morva offscreen (QT_QPA_PLATFORM=offscreen); stop it with Ctrl+C"
  export QT_QPA_PLATFORM=offscreen
fi
exec ./morva "$@"
