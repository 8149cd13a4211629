#!/usr/bin/env bash
# Runs the tests of built trees round after round on a machine kept busy: twice as many tests as
# cores side by side, plus a CPU burner on every core. A test that fails here depends on how fast
# the machine is, which no test may. Prints pass or fail and the wall time of each round, the
# failed tests by name, and a table at the end.
#   scripts/stress.sh [-n rounds] [-b burners] [-j tests side by side] <tree>... [-- <ctest arguments>]
#   scripts/stress.sh -n 10 build build-thread build-address     what CI's trees must pass
# Defaults: 3 rounds, one burner per core, twice as many tests as cores. The trees must be built
# (scripts/test.sh builds all three). Exits non-zero when any round of any tree failed.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=3
cores=$(nproc)
burners=$cores
jobs=$((cores * 2))
trees=()
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    -n) rounds=$2; shift 2 ;;
    -b) burners=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --) shift; ctest_args=("$@"); break ;;
    -*) echo "usage: scripts/stress.sh [-n rounds] [-b burners] [-j jobs] <tree>... [-- <ctest arguments>]" >&2; exit 2 ;;
    *) trees+=("$1"); shift ;;
  esac
done
if [ ${#trees[@]} -eq 0 ]; then
  echo "scripts/stress.sh: name at least one built tree (build, build-thread, build-address)" >&2
  exit 2
fi
for tree in "${trees[@]}"; do
  if [ ! -f "$tree/CTestTestfile.cmake" ]; then
    echo "scripts/stress.sh: $tree is no built tree" >&2
    exit 2
  fi
done
export QT_QPA_PLATFORM=offscreen
# The tests' waits and CTest's time-outs stretch with the load put on the machine (tests/support/
# waitbound.h): tests and burners per core, rounded up.
export MORVA_TEST_WAIT_FACTOR=${MORVA_TEST_WAIT_FACTOR:-$(((jobs + burners + cores - 1) / cores))}

logs=$(mktemp -d)
burner_pids=()
stop_burners() {
  local pid
  for pid in "${burner_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${burner_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  burner_pids=()
}
trap 'stop_burners' EXIT
# A burner that only spins: it needs nothing installed and stops with its own process.
for ((i = 0; i < burners; i++)); do
  yes > /dev/null &
  burner_pids+=($!)
done
echo "== $burners CPU burners, $jobs tests side by side, $rounds rounds, wait factor $MORVA_TEST_WAIT_FACTOR; logs in $logs"

table=()
status=0
for tree in "${trees[@]}"; do
  passed=0
  declare -A failed_count=()
  for ((round = 1; round <= rounds; round++)); do
    log="$logs/$(basename "$tree")-$round.log"
    start=$SECONDS
    rc=0
    (cd "$tree" && ctest --output-on-failure -j "$jobs" "${ctest_args[@]}") > "$log" 2>&1 || rc=$?
    wall=$((SECONDS - start))
    summary=$(grep -E '^[0-9]+% tests passed' "$log" || echo "no summary")
    if [ $rc -eq 0 ]; then
      passed=$((passed + 1))
      printf '  %-16s round %2d: pass  %5d s  %s\n' "$tree" "$round" "$wall" "$summary"
    else
      status=1
      # CTest's list of the tests that failed, after "The following tests FAILED:".
      names=$(sed -n '/The following tests FAILED:/,$p' "$log" | awk '/ - / { print $3 }' | sort -u | tr '\n' ' ')
      for name in $names; do
        failed_count[$name]=$((${failed_count[$name]:-0} + 1))
      done
      printf '  %-16s round %2d: FAIL  %5d s  %s  failed: %s (log %s)\n' "$tree" "$round" "$wall" "$summary" "$names" "$log"
    fi
  done
  flaky=""
  for name in "${!failed_count[@]}"; do
    flaky+="$name (${failed_count[$name]}x) "
  done
  table+=("$(printf '  %-16s %d of %d rounds passed  %s' "$tree" "$passed" "$rounds" "$flaky")")
  unset failed_count
done
echo
echo "== Rounds passed per tree (load: $burners burners, $jobs tests side by side)"
printf '%s\n' "${table[@]}"
exit $status
