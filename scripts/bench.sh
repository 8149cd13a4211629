#!/usr/bin/env bash
# Builds the benchmarks (bench/: each a program that prints its own figures) into the normal tree
# beside the program and the tests, and runs the ones named. The test command (scripts/test.sh)
# leaves them out: no test uses them, and building them would add to every CI run.
#   scripts/bench.sh                builds every benchmark into build/bench/
#   scripts/bench.sh <name>...      builds them and runs each named one (ring_bench fleet_bench ...)
# A figure is worth quoting from a quiet machine only: the script says the load it ran at.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh -DMORVA_WERROR=ON -DMORVA_BUILD_BENCHES=ON
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
for name in "$@"; do
  if [ ! -x "build/bench/$name" ]; then
    echo "scripts/bench.sh: no benchmark $name in build/bench/ ($(ls build/bench | tr '\n' ' '))" >&2
    exit 2
  fi
  echo "== $name (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  "build/bench/$name"
done
