#!/usr/bin/env bash
# Checks that src/ follows the layering, from its includes and from the links its CMake files declare:
#   - every project include names its folder and points at the file's own subsystem or a lower one;
#   - a subsystem's ui/ is reached only from that subsystem's ui/ or from the shell, which puts the
#     windows together;
#   - a file of library A includes a file of library B only when A declares B, directly or through
#     the public links of what it declares;
#   - every morva_* link a library declares is used: some file of the library includes a file of it;
#   - Qt Widgets headers (and Qt6::Widgets links) stay in ui/ folders and the executable's main.cpp.
# Prints each offending line and exits 1 when there is one.
#   tools/layercheck/layercheck.sh [source root]   (default: the tree this script is in)
#   tools/layercheck/layercheck.sh --picture [source root] > docs/dependencies.md
#       after the check, prints the picture of the libraries' declared links (a Mermaid graph,
#       lowest layer at the bottom) instead of the check's last line.
# MORVA_QT_WIDGETS_DIR names Qt's QtWidgets include folder when it is not where Debian puts it.
set -uo pipefail
picture=0
if [ "${1:-}" = "--picture" ]; then
  picture=1
  shift
fi
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
# Lowest first. A library may use only the ones before it (and itself).
layers="platform core execution catalog logging plots gpu sources ediabas_setup scripting remote ai mqtt shell"

cd "$root/src" || { echo "layercheck: no src/ under $root" >&2; exit 2; }

# Widgets-only header names: those of QtWidgets that QtGui does not also have (QAction, QShortcut, ...).
wdir=${MORVA_QT_WIDGETS_DIR:-}
if [ -z "$wdir" ]; then
  for d in /usr/include/*/qt6/QtWidgets /usr/include/qt6/QtWidgets; do
    [ -d "$d" ] && { wdir=$d; break; }
  done
fi
if [ -z "$wdir" ] || [ ! -d "$wdir" ]; then
  echo "layercheck: Qt's QtWidgets headers not found (install qt6-base-dev or set MORVA_QT_WIDGETS_DIR)" >&2
  exit 2
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
comm -23 <(ls "$wdir" | sort) <(ls "$wdir/../QtGui" 2>/dev/null | sort) > "$tmp/widgets"
echo QtWidgets >> "$tmp/widgets"

# The libraries, their files and declared links, one record a line:
#   SRC <lib> <path below src/> | DEP <lib> <linked target> <pub|priv> | AT <lib> <CMakeLists>:<line>
find . -name CMakeLists.txt -print | sort | while IFS= read -r f; do
  dir=${f#./}; dir=${dir%CMakeLists.txt}
  awk -v dir="$dir" -v cm="${f#./}" '
    { sub(/#.*/, ""); text = text " " $0; if (!(NR in at)) at[NR] = length(text) }
    END {
      s = text; consumed = 0
      while (match(s, /(morva_add_library|target_link_libraries)[ \t]*\([^)]*\)/)) {
        call = substr(s, RSTART, RLENGTH); pos = consumed + RSTART
        consumed += RSTART + RLENGTH - 1; s = substr(s, RSTART + RLENGTH)
        line = 1; for (i = 1; i in at; i++) if (at[i] < pos) line = i + 1
        isLib = (call ~ /^morva_add_library/)
        sub(/^[^(]*\(/, "", call); sub(/\)$/, "", call)
        n = split(call, t, /[ \t]+/); k = 0
        for (i = 1; i <= n; i++) if (t[i] != "") tok[++k] = t[i]
        if (k == 0) continue
        if (isLib) {
          lib = "morva_" tok[1]; mode = ""
          printf "AT %s %s:%d\n", lib, cm, line
          for (i = 2; i <= k; i++) {
            if (tok[i] == "SOURCES" || tok[i] == "DEPS" || tok[i] == "PRIVATE_DEPS") { mode = tok[i]; continue }
            if (mode == "SOURCES") printf "SRC %s %s%s\n", lib, dir, tok[i]
            else if (mode == "DEPS") printf "DEP %s %s pub\n", lib, tok[i]
            else if (mode == "PRIVATE_DEPS") printf "DEP %s %s priv\n", lib, tok[i]
          }
        } else {
          lib = tok[1]; if (lib !~ /^morva_/ || lib == "morva_app_libs") continue
          scope = "pub"
          for (i = 2; i <= k; i++) {
            if (tok[i] == "PUBLIC") { scope = "pub"; continue }
            if (tok[i] == "PRIVATE") { scope = "priv"; continue }
            if (tok[i] == "INTERFACE") { scope = "skip"; continue }
            if (scope != "skip") printf "DEP %s %s %s\n", lib, tok[i], scope
          }
        }
      }
    }' "$f"
done > "$tmp/libs"

find . \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z \
  | xargs -0 -r grep -n -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' > "$tmp/includes"

awk -v layers="$layers" -v libsfile="$tmp/libs" -v widgetsfile="$tmp/widgets" '
  function report(msg) { printf "%s:%s: %s\n", file, line, msg; bad = 1 }
  function isUiPath(p) { return p ~ /(^|\/)ui\// }
  function ownerOf(p,   d) {
    if (p in owner) return owner[p]
    d = p; sub(/[^\/]*$/, "", d)
    return (d in dirOwner && dirOwner[d] != "?") ? dirOwner[d] : ""
  }
  BEGIN {
    n = split(layers, l, " "); for (i = 1; i <= n; i++) rank[l[i]] = i; bad = 0
    while ((getline w < widgetsfile) > 0) widget[w] = 1
    while ((getline r < libsfile) > 0) {
      split(r, f, " ")
      if (f[1] == "SRC") {
        owner[f[3]] = f[2]; d = f[3]; sub(/[^\/]*$/, "", d)
        if (!(d in dirOwner)) dirOwner[d] = f[2]; else if (dirOwner[d] != f[2]) dirOwner[d] = "?"
        isLib[f[2]] = 1
      } else if (f[1] == "DEP") {
        deps[f[2]] = deps[f[2]] " " f[3]; if (f[4] == "pub") pubDeps[f[2]] = pubDeps[f[2]] " " f[3]
        isLib[f[2]] = 1
      } else if (f[1] == "AT") { declaredAt[f[2]] = f[3]; isLib[f[2]] = 1 }
    }
    # What each library may include: itself, what it declares, and the public links of those.
    for (a in isLib) { reach[a, a] = 1; m = split(deps[a], dd, " "); for (i = 1; i <= m; i++) reach[a, dd[i]] = 1 }
    do {
      changed = 0
      for (a in isLib) for (b in isLib) if ((a, b) in reach) {
        m = split(pubDeps[b], dd, " ")
        for (i = 1; i <= m; i++) if (!((a, dd[i]) in reach)) { reach[a, dd[i]] = 1; changed = 1 }
      }
    } while (changed)
  }
  {
    # ./<file>:<line>:<text>
    file = $0; sub(/^\.\//, "", file)
    text = file; sub(/^[^:]*:[0-9]+:/, "", text)
    line = file; sub(/^[^:]*:/, "", line); sub(/:.*/, "", line)
    sub(/:.*/, "", file)
    if (index(file, "/") == 0) { s = ""; from = n + 1 }
    else {
      s = file; sub(/\/.*/, "", s)
      if (!(s in rank)) { if (!(s in unknown)) report("folder \"" s "\" is not in the layer list of tools/layercheck/layercheck.sh"); unknown[s] = 1; next }
      from = rank[s]
    }
    fromUi = isUiPath(file)
    lib = ownerOf(file)
    if (text ~ /#[[:space:]]*include[[:space:]]*</) {
      inc = text; sub(/^[^<]*</, "", inc); sub(/>.*/, "", inc)
      base = inc; sub(/^QtWidgets\//, "", base)
      if ((inc ~ /^QtWidgets\// || base in widget) && !fromUi && file != "main.cpp")
        report("Widgets header <" inc "> outside ui/ (windows and widgets live in a ui/ folder)")
      next
    }
    inc = text; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
    if (inc ~ /^ui_.*\.h$/ || inc ~ /\.moc$/ || inc ~ /^moc_/) next
    t = inc; sub(/\/.*/, "", t)
    if (t == inc || !(t in rank)) { report("include \"" inc "\" does not name its folder (write \"<subsystem>/...\")"); next }
    if (rank[t] > from) { report("include \"" inc "\" points up the layers (" (s == "" ? "main" : s) " uses " t ")"); next }
    if (inc ~ /\/ui\//) {
      if (t == s) { if (!fromUi) { report("include \"" inc "\": code outside ui/ uses its own ui/"); next } }
      else if (s != "shell" && s != "") { report("include \"" inc "\" reaches into another subsystem ui/ (only shell puts windows together)"); next }
    }
    target = ownerOf(inc)
    if (lib == "" || target == "" || target == lib) next
    used[lib, target] = 1
    if (!((lib, target) in reach))
      report("include \"" inc "\" uses " target ", which " lib " does not link (declare it in " declaredAt[lib] ")")
  }
  END {
    for (a in isLib) {
      m = split(deps[a], dd, " ")
      for (i = 1; i <= m; i++) {
        d = dd[i]
        if (d == "Qt6::Widgets" && a !~ /_ui$/) {
          printf "%s: %s links Qt6::Widgets outside ui/\n", declaredAt[a], a; bad = 1
        }
        if (d ~ /^morva_/ && (d in isLib) && !((a, d) in used) && !((a, d) in told)) {
          printf "%s: %s declares a link to %s but includes none of its headers\n", declaredAt[a], a, d
          told[a, d] = 1; bad = 1
        }
      }
    }
    exit bad
  }' "$tmp/includes"
status=$?
if [ $status -ne 0 ]; then
  echo "layercheck: layering broken (see above)" >&2
  exit 1
fi
if [ $picture -eq 0 ]; then
  echo "layercheck: all includes and declared links follow the layers"
  exit 0
fi
# Each library a box, each declared link between our libraries an arrow from the user to the used
# (a private link dotted); libraries of a subsystem and its ui/ side by side, layers bottom up.
awk -v layers="$layers" '
  $1 == "DEP" && $3 ~ /^morva_/ { key = $2 " " $3; if (!(key in link)) order[++n] = key; link[key] = $4 }
  $1 == "AT" { lib[$2] = 1 }
  END {
    print "# How the libraries depend on each other"
    print ""
    print "Made by `tools/layercheck/layercheck.sh --picture > docs/dependencies.md` from the links the"
    print "CMake files declare, after the layer check passed: every arrow points down the layers"
    print "(" layers ", lowest first); a dotted arrow is a private link."
    print ""
    print "```mermaid"
    print "flowchart BT"
    m = split(layers, L, " ")
    for (i = 1; i <= m; i++) {
      printf "  subgraph %s\n", L[i]
      if (("morva_" L[i]) in lib) printf "    morva_%s\n", L[i]
      if (("morva_" L[i] "_ui") in lib) printf "    morva_%s_ui\n", L[i]
      print "  end"
    }
    for (i = 1; i <= n; i++) {
      split(order[i], p, " ")
      if (!(p[1] in lib) || !(p[2] in lib)) continue
      printf "  %s %s %s\n", p[1], (link[order[i]] == "priv" ? "-.->" : "-->"), p[2]
    }
    print "```"
  }' "$tmp/libs"
