#!/bin/sh
# Runs one fuzz target over its seed corpus, then on mutated inputs up to <runs> inputs in all or
# <seconds>, whichever comes first, as CTest calls it:
#   runfuzzer.sh <target> <runs> <seconds> <seed corpus> <work folder> [random seed]
# New inputs go to <work folder>/corpus/<target>, findings to <work folder>/findings/<target>-*.
# Each input gets at most 10 s and the process at most 2 GiB; exits non-zero on any finding. Ends
# with a line "fuzz runs: <target> <inputs> inputs in <seconds> s" (scripts/test.sh lists them).
# A run cut by the time cap before it reached <runs> inputs fails: a target that ran a tenth of its
# inputs has not been tested as CI says it was. The cap stretches with the suite's wait factor
# (MORVA_TEST_WAIT_FACTOR, as the tests' own waits do), so a busy machine gets the time it needs.
set -eu
target=$1 runs=$2 seconds=$3 seeds=$4 work=$5
factor=${MORVA_TEST_WAIT_FACTOR:-1}
case $factor in
  [1-9] | [1-9][0-9]) [ "$factor" -le 20 ] || factor=1 ;;
  *) factor=1 ;;
esac
seconds=$((seconds * factor))
seed=${6:+-seed=$6}
name=$(basename "$target")
mkdir -p "$work/corpus/$name" "$work/findings" "$seeds"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# AddressSanitizer holds freed memory back (256 MiB by default) to catch a late use of it, so every
# allocation of a run comes from fresh pages; in a fuzz run, where each input allocates and frees
# its readers' whole state, the page faults of that took more time than the readers themselves.
# 16 MiB still holds the memory an input freed last, where a late use of it points (the heaviest
# seed of the log reader frees about that much in all).
# Nor does it hand the freed pages back to the system every few seconds: each input then faulted
# them in afresh, a third of the run's system time (the page-faults and the flush after madvise in
# a profile of the Innovate configuration target); the run's memory limit still holds.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1"
# Naming each function an input reaches first (-print_funcs) asks the symbolizer once a function
# and waits for it: a third of a short run of the description-file target went to that, for lines
# nobody reads.
# The entropic schedule favours inputs that reach rare features, which it learns by counting every
# feature of every input and looking each one up among the rarest hundred: in a run of a few
# thousand inputs it has not learned them yet, and that bookkeeping took a sixth to a third of a
# short run's CPU time (the description-file and table queries: 8.0 against 6.1 CPU-s for the
# same 247 inputs). A run without a bound on its inputs keeps the schedule.
schedule=
[ "$runs" = -1 ] || schedule=-entropic=0
rc=0
"$target" $seed $schedule -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -print_funcs=0 -artifact_prefix="$work/findings/$name-" "$work/corpus/$name" "$seeds" \
  > "$log" 2>&1 || rc=$?
cat "$log"
inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n 1)
echo "fuzz runs: $name ${inputs:-?} inputs in ${took:-?} s"
if [ "$rc" -eq 0 ] && [ "$runs" != -1 ] && [ "${inputs:-0}" -lt "$runs" ]; then
  echo "fuzz budget missed: $name ran ${inputs:-0} of its $runs inputs in its $seconds s cap" >&2
  rc=1
fi
exit $rc
