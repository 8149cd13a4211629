#!/usr/bin/env bash
# Installs the dependencies, builds Morva with its tests and runs every test, then the
# sanitizer builds (ThreadSanitizer for the code shared between threads, AddressSanitizer and
# UBSan for the parsers), each building only the tests it checks.
set -euo pipefail
cd "$(dirname "$0")/.."
# Let ccache share results between clones in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
status=0

bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$JOBS") || status=1

for san in thread address; do
  dir=build-$san
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVA_SANITIZE=$san >/dev/null
  cmake --build "$dir" -j "$JOBS" --target morva_sanitize_tests
  (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/tsan.supp" \
      ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      ctest --output-on-failure -j "$JOBS" -L sanitize) || status=1
done
exit $status
