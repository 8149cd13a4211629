#!/bin/sh
# Runs one fuzz target over its seed corpus, then on mutated inputs up to <runs> inputs in all or
# <seconds>, whichever comes first, as CTest calls it:
#   runfuzzer.sh <target> <runs> <seconds> <seed corpus> <work folder> [random seed]
# New inputs go to <work folder>/corpus/<target>, findings to <work folder>/findings/<target>-*.
# Each input gets at most 10 s and the process at most 2 GiB; exits non-zero on any finding.
set -eu
target=$1 runs=$2 seconds=$3 seeds=$4 work=$5
seed=${6:+-seed=$6}
name=$(basename "$target")
mkdir -p "$work/corpus/$name" "$work/findings" "$seeds"
exec "$target" $seed -runs="$runs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/findings/$name-" "$work/corpus/$name" "$seeds"
