#!/usr/bin/env bash
# Installs the dependencies, checks the include layering, builds Morva with its tests (warnings
# are errors) and runs every test, then the sanitizer builds (ThreadSanitizer for the code shared
# between threads, AddressSanitizer and UBSan for the parsers), each building only the tests it
# checks.
#   scripts/test.sh           the full run (what CI runs)
#   scripts/test.sh --quick   daily work: the normal build and every test not labelled slow
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
  esac
done
# Let ccache share results between clones in different folders. The libraries compile with
# precompiled headers, which ccache caches only with these sloppiness settings.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
status=0

bash tools/layercheck/layercheck.sh || status=1

bash scripts/build.sh -DMORVA_WERROR=ON
if [ $quick -eq 1 ]; then
  (cd build && ctest --output-on-failure -j "$JOBS" -LE slow) || status=1
  exit $status
fi
(cd build && ctest --output-on-failure -j "$JOBS") || status=1

for san in thread address; do
  dir=build-$san
  # The address tree is built with clang, so that it also builds and runs the libFuzzer targets
  # of the readers (tests/fuzz, label "fuzz").
  compilers=()
  [ $san = address ] && compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  # No -Werror here: instrumented code at -O1 draws false warnings (stringop, maybe-uninitialized).
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVA_SANITIZE=$san "${compilers[@]}" >/dev/null
  cmake --build "$dir" -j "$JOBS" --target morva_sanitize_tests
  (cd "$dir" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../tests/tsan.supp" \
      ASAN_OPTIONS="detect_leaks=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
      ctest --output-on-failure -j "$JOBS" -L sanitize) || status=1
done
exit $status
