#!/bin/sh
# Shows that a fuzz target cut short by its time cap fails its run: one target with a budget it
# cannot reach in one second must end non-zero and say how many inputs it ran.
#   budgetmissed.sh <runfuzzer.sh> <target> <seed corpus> <work folder>
set -u
out=$(MORVA_TEST_WAIT_FACTOR=1 sh "$1" "$2" 2000000000 1 "$3" "$4" 2>&1)
rc=$?
if [ "$rc" -ne 0 ] && printf '%s\n' "$out" | grep -q '^fuzz budget missed: .* ran [0-9]* of its 2000000000 inputs'; then
  echo "a missed budget fails the run"
  exit 0
fi
printf '%s\n' "$out" | tail -n 20
echo "a run that missed its budget ended with $rc and without saying so"
exit 1
