#!/usr/bin/env bash
# The layer check itself: a small tree that follows the rules passes, and each planted breach
# (upward include, include without folder, another subsystem's ui/, own ui/ from outside ui/)
# fails and names the offending line.
set -uo pipefail
check=${1:?usage: layercheck_selftest.sh <layercheck.sh>}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

make_tree() {
  rm -rf "$tmp/src"
  mkdir -p "$tmp/src/widgets" "$tmp/src/core/ui" "$tmp/src/catalog/ui" "$tmp/src/logging/ui" "$tmp/src/shell/ui"
  echo '#pragma once' > "$tmp/src/core/cjob.h"
  printf '#include "core/cjob.h"\n#include "ui_statswindow.h"\n' > "$tmp/src/core/ui/statswindow.cpp"
  printf '#include "core/cjob.h"\n#include "catalog/ui/window.h"\n' > "$tmp/src/catalog/ui/window.cpp"
  echo '#pragma once' > "$tmp/src/catalog/ui/window.h"
  printf '#include "catalog/ui/window.h"\n#include "logging/logger.h"\n' > "$tmp/src/shell/ui/mainwindow.cpp"
  echo '#include "core/cjob.h"' > "$tmp/src/logging/logger.h"
  printf '#include "shell/ui/mainwindow.h"\n' > "$tmp/src/main.cpp"
}

expect() {  # expect <pass|fail> <case name> [file line-to-append] ; [pattern the output must hold]
  local want=$1 name=$2 file=${3:-} text=${4:-} pattern=${5:-}
  make_tree
  [ -n "$file" ] && printf '%s\n' "$text" >> "$tmp/src/$file"
  out=$(bash "$check" "$tmp" 2>&1); rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $name: exit $rc"; echo "$out"; failures=$((failures + 1)); return
  fi
  if [ -n "$pattern" ] && ! grep -q -- "$pattern" <<<"$out"; then
    echo "FAIL $name: output lacks '$pattern'"; echo "$out"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

expect pass "clean tree"
expect fail "upward include" core/cjob.h '#include "logging/logger.h"' 'core/cjob.h:2: include "logging/logger.h" points up'
expect fail "include without folder" logging/logger.h '#include "cjob.h"' 'does not name its folder'
expect fail "another subsystem ui/ from outside ui/" logging/logger.h '#include "catalog/ui/window.h"' 'reaches into another subsystem ui/'
expect fail "lower subsystem ui/ from a ui/" logging/ui/view.cpp '#include "catalog/ui/window.h"' "reaches into another subsystem ui/"
expect fail "own ui/ from outside ui/" catalog/reader.cpp '#include "catalog/ui/window.h"' 'code outside ui/ uses its own ui/'
expect fail "unknown folder" widgets/thing.cpp '#include "core/cjob.h"' 'not in the layer list'
expect pass "shell puts windows together" shell/ui/extra.cpp '#include "catalog/ui/window.h"'
expect pass "generated form and moc" catalog/ui/window.cpp '#include "window.moc"'

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
