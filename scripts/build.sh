#!/usr/bin/env bash
# Configures and builds Morva into ${BUILD_DIR:-build} (${BUILD_TYPE:-Release}, Ninja, ccache) with
# clang (CC and CXX choose another compiler): with its precompiled headers it compiles this tree's
# files in about half the time g++ takes with its own (and builds the precompiled headers three to
# four times faster). Everything: the program, the tests, the benchmarks and
# the developer tools (a tree the run command configured for the program alone gets them back);
# the test command passes -DMORVA_BUILD_BENCHES=OFF (later options win).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache-env.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
  -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DMORVA_BUILD_TESTS=ON -DMORVA_BUILD_BENCHES=ON -DMORVA_BUILD_TOOLS=ON "$@" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
