#!/usr/bin/env bash
# Checks that the Debian package is reproducible: clones the checked-out commit twice, into
# folders of different names and depths, builds the program in each as the run command does
# (without the compiler cache, so that neither build reuses the other's objects), packs each with
# the same SOURCE_DATE_EPOCH (the commit's time) and compares the two packages byte for byte.
# Needs what scripts/install-deps.sh --package installs. Takes two builds of the program.
#   scripts/reproducible.sh [work folder]     (default: a new temporary folder, removed after)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
work=${1:-$(mktemp -d)}
[ $# -ge 1 ] || trap 'rm -rf "$work"' EXIT
commit=$(git rev-parse HEAD)
export SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export CCACHE_DISABLE=1
pack() {  # pack <folder>: clone, build and pack the commit there; prints the package's path
  local dir=$1
  git clone -q --no-checkout "$source" "$dir"
  git -C "$dir" checkout -q "$commit"
  [ -d "$source/.deps" ] && cp -r "$source/.deps" "$dir/"
  cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
    -DMORVA_BUILD_TESTS=OFF -DMORVA_BUILD_BENCHES=OFF -DMORVA_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$dir/build" -j "${JOBS:-$(nproc)}" >/dev/null
  (cd "$dir/build" && cpack -G DEB >/dev/null)
  ls "$dir"/build/morva_*.deb
}
first=$(pack "$work/first")
second=$(pack "$work/another/clone")
if cmp "$first" "$second"; then
  echo "reproducible: $(sha256sum "$first" | cut -d' ' -f1) built in $work/first and $work/another/clone"
else
  echo "not reproducible: $first and $second differ" >&2
  command -v diffoscope >/dev/null && diffoscope "$first" "$second" | head -n 60 >&2
  exit 1
fi
