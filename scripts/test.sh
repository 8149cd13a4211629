#!/usr/bin/env bash
# Installs the dependencies, checks the include layering and that every wait of a test is
# stretched by the suite's wait factor (scripts/waitcheck.py), builds Morva with its tests (warnings
# are errors; not the benchmarks, which scripts/bench.sh builds and runs) and runs every test,
# then the sanitizer builds (ThreadSanitizer for the code shared between threads, AddressSanitizer
# and UBSan for the parsers), each building only the tests it checks. At the end it prints the
# wall and CPU time of each step.
#   scripts/test.sh           the full run (what CI runs)
#   scripts/test.sh --quick   daily work: the normal build and every test not labelled slow
# Afterwards scripts/stress.sh runs the built trees' tests again and again under full load.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
  esac
done
source scripts/ccache-env.sh
export QT_QPA_PLATFORM=offscreen

# Wall time and CPU time (user + system of every process a step ran) of each step, printed at the
# end; CPU / 2 is what the step costs a 2-core machine.
timesfile=$(mktemp)
trap 'rm -f "$timesfile"' EXIT
summary=()
# `times` must run in this shell: a command substitution is a fresh process whose children's
# times start at zero. cpu_now sets CPU_NOW to the user + system seconds of every finished child.
cpu_now() {
  times > "$timesfile"
  CPU_NOW=$(awk 'NR == 2 { s = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub(/s$/, "", p[2]); s += p[1] * 60 + p[2] }
                 printf "%.1f", s }' "$timesfile")
}
step() {  # step <label> <command...>: runs the command, keeps its times, returns its status
  local label=$1 rc=0 w0 c0
  shift
  w0=$(date +%s.%N)
  cpu_now
  c0=$CPU_NOW
  "$@" || rc=$?
  cpu_now
  summary+=("$(awk -v l="$label" -v w0="$w0" -v w1="$(date +%s.%N)" -v c0="$c0" -v c1="$CPU_NOW" -v rc=$rc \
    'BEGIN { printf "  %-34s %7.0f s wall %8.0f s CPU%s", l, w1 - w0, c1 - c0, (rc ? "   (failed)" : "") }')")
  return $rc
}
print_times() {
  cpu_now
  echo
  echo "== Time of each step (CPU = user + system of its processes)"
  printf '%s\n' "${summary[@]}"
  awk -v w="$SECONDS" -v c="$CPU_NOW" 'BEGIN { printf "  %-34s %7.0f s wall %8.0f s CPU (on 2 cores about %.0f min)\n",
    "all", w, c, c / 2 / 60 }'
}
trap 'print_times; rm -f "$timesfile"' EXIT

step "dependencies" bash scripts/install-deps.sh
JOBS=${JOBS:-$(nproc)}
# Many tests wait (for windows, threads, timers) more than they compute: two per core keep the
# cores busy. The GL tests run side by side too, each on an X server of its own (morva_add_test).
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}
# Those tests side by side stretch every test's waits and time-out by as much (tests/support/
# waitbound.h); the sanitizer trees' time-outs grow with their instrumentation besides.
export MORVA_TEST_WAIT_FACTOR=${MORVA_TEST_WAIT_FACTOR:-$(((TEST_JOBS + JOBS - 1) / JOBS))}
status=0

step "layer check" bash tools/layercheck/layercheck.sh || status=1
step "wait check" python3 scripts/waitcheck.py || status=1

# The program folder of a tree is where the README starts Morva from: its settings, log and day
# databases live beside the executable, so a test that ran a program there, or wrote through the
# program's default paths, would hand a new user the test's settings. The test executables share
# the tree's tests/ folder, where the same defaults point for them, and a file one test left there
# is what the next one reads. Every test works in its own temporary folder; this names the files
# that appeared or changed in either folder since the stamp.
bin_leftovers() {  # bin_leftovers <tree> <stamp>: fails when the tree's bin/ or tests/ gained such files
  local found
  found=$(find "$1/bin" "$1/tests" -name CMakeFiles -prune -o \( -name '*.db' -o -name '*.db-journal' \
            -o -name '*.db-wal' -o -name '*.db-shm' -o -name 'morva.ini' -o -name '*.log' -o -name 'morva.log.*' \
            -o -name 'morva-outside.jsonl*' \) -newer "$2" -print 2>/dev/null || true)
  if [ -n "$found" ]; then
    echo "Tests wrote into the program folder $1/bin or the tests' folder $1/tests (they must use a temporary folder):" >&2
    echo "$found" >&2
    return 1
  fi
}
stamp=$(mktemp)
trap 'print_times; rm -f "$timesfile" "$stamp"' EXIT

# The benchmarks are not built here: no test uses them (scripts/bench.sh builds and runs them).
step "build: normal tree" bash scripts/build.sh -DMORVA_WERROR=ON -DMORVA_BUILD_BENCHES=OFF
touch "$stamp"
if [ $quick -eq 1 ]; then
  step "tests: normal tree" bash -c "cd build && ctest --output-on-failure -j $TEST_JOBS -LE slow" || status=1
  bin_leftovers build "$stamp" || status=1
  exit $status
fi
step "tests: normal tree" bash -c "cd build && ctest --output-on-failure -j $TEST_JOBS" || status=1
bin_leftovers build "$stamp" || status=1

for san in thread address; do
  dir=build-$san
  # Built with clang, as the normal tree is; the address tree then also builds and runs the
  # libFuzzer targets of the readers (tests/fuzz, label "fuzz").
  # No -Werror here: instrumented code at -O1 draws false warnings.
  if ! step "configure: $san sanitizer tree" cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DMORVA_SANITIZE=$san -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" >/dev/null; then
    echo "Configuring the $san sanitizer tree ($dir) failed: neither built nor tested" >&2
    status=1
    continue
  fi
  if ! step "build: $san sanitizer tree" cmake --build "$dir" -j "$JOBS" --target morva_sanitize_tests; then
    status=1
    continue
  fi
  # Instrumented tests compute more than they wait: one per core. The sanitizer's options and
  # suppressions come with the tests (morva_add_test).
  touch "$stamp"
  step "tests: $san sanitizer tree" bash -c "cd $dir && ctest --output-on-failure -j $JOBS -L sanitize" || status=1
  if [ "$san" = address ]; then
    # How far each fuzz target got: its inputs, the seed corpus included.
    echo "== Fuzz targets: inputs run"
    grep -h '^fuzz runs: ' "$dir/Testing/Temporary/LastTest.log" | sed 's/^fuzz runs: /  /' || true
  fi
  bin_leftovers "$dir" "$stamp" || status=1
done
exit $status
