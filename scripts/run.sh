#!/usr/bin/env bash
# Installs what the program needs, builds it and starts it on the bundled EDIABAS stand-in and
# sample ECU set. It configures without the tests, benchmarks and developer tools and builds only
# the program and what it ships beside it (the EDIABAS stand-in, the sample ECUs, the browser
# pages, the device simulator), and installs none of the tests' packages (scripts/test.sh does).
# Without a display it runs offscreen and says so. Arguments go to the program (morva --help).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "run: installing the Debian packages the program needs (only the missing ones)"
bash scripts/install-deps.sh --program

# As scripts/build.sh configures, less the tests, benchmarks and tools; the test command later
# reuses this tree and turns them on.
source scripts/ccache-env.sh
BUILD_DIR=${BUILD_DIR:-build}
echo "run: configuring the build in $BUILD_DIR"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DMORVA_BUILD_TESTS=OFF -DMORVA_BUILD_BENCHES=OFF -DMORVA_BUILD_TOOLS=OFF >/dev/null
# Everything under src/ (the program, the EDIABAS stand-in, the pages and the other files it ships
# beside itself) and the two programs of tools/ that belong to it: the writer of the sample ECU set
# (which it runs) and the device simulator. The tests, benchmarks and developer tools are left out.
TARGETS=(src/all tools/prgwriter/all tools/devicesim/all)
echo "run: building the program, the EDIABAS stand-in, the sample ECUs, the pages and the device simulator"
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target "${TARGETS[@]}"
cd "$BUILD_DIR/bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: no display found, starting Morva offscreen (QT_QPA_PLATFORM=offscreen); Ctrl+C stops it in order"
  export QT_QPA_PLATFORM=offscreen
fi
echo "run: starting $BUILD_DIR/bin/morva"
exec ./morva "$@"
