#!/usr/bin/env bash
# The layer check itself: a small tree that follows the rules passes, and each planted breach
# (upward include, include without folder, another subsystem's ui/, own ui/ from outside ui/, an
# include of a library that is not linked, a Widgets header or link outside ui/, a declared link
# that nothing uses) fails and names the offending line.
set -uo pipefail
check=${1:?usage: layercheck_selftest.sh <layercheck.sh>}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

make_tree() {
  rm -rf "$tmp/src"
  mkdir -p "$tmp/src/widgets" "$tmp/src/platform" "$tmp/src/core/ui" "$tmp/src/catalog/ui" \
    "$tmp/src/logging/ui" "$tmp/src/shell/ui"
  echo '#pragma once' > "$tmp/src/platform/clock.h"
  printf '#pragma once\n#include "platform/clock.h"\n#include <QAction>\n' > "$tmp/src/core/cjob.h"
  printf '#include "core/cjob.h"\n#include "ui_statswindow.h"\n#include <QWidget>\n' > "$tmp/src/core/ui/statswindow.cpp"
  echo '#pragma once' > "$tmp/src/core/ui/statswindow.h"
  printf '#include "core/cjob.h"\n#include "catalog/ui/window.h"\n' > "$tmp/src/catalog/ui/window.cpp"
  echo '#pragma once' > "$tmp/src/catalog/ui/window.h"
  printf '#include "catalog/ui/window.h"\n#include "logging/logger.h"\n' > "$tmp/src/shell/ui/mainwindow.cpp"
  echo '#include "core/cjob.h"' > "$tmp/src/logging/logger.h"
  printf '#include "shell/ui/mainwindow.h"\n#include <QApplication>\n' > "$tmp/src/main.cpp"
  cat > "$tmp/src/platform/CMakeLists.txt" <<'EOF'
morva_add_library(platform SOURCES clock.h DEPS Qt6::Core)
EOF
  cat > "$tmp/src/core/CMakeLists.txt" <<'EOF'
# core links the platform publicly: what links core may include the platform too
morva_add_library(core
  SOURCES cjob.h
  DEPS morva_platform Qt6::Gui)
morva_add_library(core_ui SOURCES ui/statswindow.cpp ui/statswindow.h DEPS morva_core Qt6::Widgets)
EOF
  cat > "$tmp/src/catalog/CMakeLists.txt" <<'EOF'
morva_add_library(catalog_ui SOURCES ui/window.cpp ui/window.h DEPS morva_core Qt6::Widgets)
EOF
  cat > "$tmp/src/logging/CMakeLists.txt" <<'EOF'
morva_add_library(logging SOURCES logger.h ui/view.cpp DEPS morva_core)
EOF
  cat > "$tmp/src/shell/CMakeLists.txt" <<'EOF'
morva_add_library(shell_ui
  SOURCES
  ui/mainwindow.cpp
  DEPS morva_catalog_ui morva_logging Qt6::Widgets)
EOF
}

# expect <pass|fail> <case name> <pattern the output must hold, or ""> [<file> <line to append>]...
expect() {
  local want=$1 name=$2 pattern=$3
  shift 3
  make_tree
  while [ $# -ge 2 ]; do
    mkdir -p "$(dirname "$tmp/src/$1")"
    printf '%s\n' "$2" >> "$tmp/src/$1"
    shift 2
  done
  out=$(bash "$check" "$tmp" 2>&1); rc=$?
  if { [ "$want" = pass ] && [ $rc -ne 0 ]; } || { [ "$want" = fail ] && [ $rc -eq 0 ]; }; then
    echo "FAIL $name: exit $rc"; echo "$out"; failures=$((failures + 1)); return
  fi
  if [ -n "$pattern" ] && ! grep -q -- "$pattern" <<<"$out"; then
    echo "FAIL $name: output lacks '$pattern'"; echo "$out"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

expect pass "clean tree" ""
expect fail "upward include" 'core/cjob.h:4: include "logging/logger.h" points up' \
  core/cjob.h '#include "logging/logger.h"'
expect fail "include without folder" 'does not name its folder' logging/logger.h '#include "cjob.h"'
expect fail "another subsystem ui/ from outside ui/" 'reaches into another subsystem ui/' \
  logging/logger.h '#include "catalog/ui/window.h"'
expect fail "lower subsystem ui/ from a ui/" "reaches into another subsystem ui/" \
  logging/ui/view.cpp '#include "catalog/ui/window.h"'
expect fail "own ui/ from outside ui/" 'code outside ui/ uses its own ui/' \
  catalog/reader.cpp '#include "catalog/ui/window.h"'
expect fail "unknown folder" 'not in the layer list' widgets/thing.cpp '#include "core/cjob.h"'
expect pass "shell puts windows together" "" shell/ui/extra.cpp '#include "catalog/ui/window.h"'
expect pass "generated form and moc" "" catalog/ui/window.cpp '#include "window.moc"'

# Declared links.
expect pass "a public link reaches further" "" logging/logger.h '#include "platform/clock.h"'
expect fail "include of a library not linked" \
  'shell/ui/mainwindow.cpp:3: include "core/ui/statswindow.h" uses morva_core_ui, which morva_shell_ui does not link (declare it in shell/CMakeLists.txt:1)' \
  shell/ui/mainwindow.cpp '#include "core/ui/statswindow.h"'
expect pass "what a public link brings" "" \
  sources/CMakeLists.txt 'morva_add_library(sources SOURCES reader.h DEPS morva_core)' \
  sources/reader.h '#include "core/cjob.h"' \
  ediabas_setup/CMakeLists.txt 'morva_add_library(ediabas_setup SOURCES setup.h DEPS morva_sources)' \
  ediabas_setup/setup.h '#include "sources/reader.h"' ediabas_setup/setup.h '#include "core/cjob.h"'
expect fail "a private link does not reach further" \
  'ediabas_setup/setup.h:2: include "core/cjob.h" uses morva_core, which morva_ediabas_setup does not link' \
  sources/CMakeLists.txt 'morva_add_library(sources SOURCES reader.h PRIVATE_DEPS morva_core)' \
  sources/reader.h '#include "core/cjob.h"' \
  ediabas_setup/CMakeLists.txt 'morva_add_library(ediabas_setup SOURCES setup.h DEPS morva_sources)' \
  ediabas_setup/setup.h '#include "sources/reader.h"' ediabas_setup/setup.h '#include "core/cjob.h"'
expect pass "a link declared later in the file" "" \
  shell/ui/mainwindow.cpp '#include "platform/clock.h"' \
  shell/CMakeLists.txt 'target_link_libraries(morva_shell_ui PRIVATE morva_platform)'
expect fail "a declared link nothing uses" \
  'shell/CMakeLists.txt:1: morva_shell_ui declares a link to morva_core but includes none of its headers' \
  shell/CMakeLists.txt 'target_link_libraries(morva_shell_ui PUBLIC morva_core)'
expect fail "a Widgets header outside ui/" 'logging/logger.h:2: Widgets header <QWidget> outside ui/' \
  logging/logger.h '#include <QWidget>'
expect fail "a Widgets header by module path outside ui/" 'Widgets header <QtWidgets/QDialog> outside ui/' \
  core/cjob.h '#include <QtWidgets/QDialog>'
expect fail "the Widgets module header outside ui/" 'Widgets header <QtWidgets> outside ui/' \
  logging/logger.h '#include <QtWidgets>'
expect pass "Gui headers that Widgets also has stay allowed" "" logging/logger.h '#include <QShortcut>'
expect fail "a Widgets link outside ui/" 'logging/CMakeLists.txt:1: morva_logging links Qt6::Widgets outside ui/' \
  logging/CMakeLists.txt 'target_link_libraries(morva_logging PRIVATE Qt6::Widgets)'

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
