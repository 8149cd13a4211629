#!/usr/bin/env bash
# Checks that includes in src/ follow the layering: every project include names its folder, points
# at the file's own subsystem or a lower one, and reaches into a subsystem's ui/ only from that
# subsystem's ui/ or from the shell, which puts the windows together. Prints each offending line
# and exits 1 when there is one.
#   tools/layercheck/layercheck.sh [source root]   (default: the tree this script is in)
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
# Lowest first. A library may use only the ones before it (and itself).
layers="platform core execution catalog logging plots gpu sources ediabas_setup scripting remote ai shell"

cd "$root/src" || { echo "layercheck: no src/ under $root" >&2; exit 2; }
find . \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z \
  | xargs -0 -r grep -n -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' \
  | awk -v layers="$layers" '
    BEGIN { n = split(layers, l, " "); for (i = 1; i <= n; i++) rank[l[i]] = i; bad = 0 }
    function report(msg) { printf "%s:%s: %s\n", file, line, msg; bad = 1 }
    {
      # ./<file>:<line>:<text>
      file = $0; sub(/^\.\//, "", file)
      text = file; sub(/^[^:]*:[0-9]+:/, "", text)
      line = file; sub(/^[^:]*:/, "", line); sub(/:.*/, "", line)
      sub(/:.*/, "", file)
      inc = text; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
      if (inc ~ /^ui_.*\.h$/ || inc ~ /\.moc$/ || inc ~ /^moc_/) next
      if (index(file, "/") == 0) { s = ""; from = n + 1 }
      else {
        s = file; sub(/\/.*/, "", s)
        if (!(s in rank)) { report("folder \"" s "\" is not in the layer list of tools/layercheck/layercheck.sh"); next }
        from = rank[s]
      }
      fromUi = (file ~ /\/ui\//)
      t = inc; sub(/\/.*/, "", t)
      if (t == inc || !(t in rank)) { report("include \"" inc "\" does not name its folder (write \"<subsystem>/...\")"); next }
      if (rank[t] > from) { report("include \"" inc "\" points up the layers (" (s == "" ? "main" : s) " uses " t ")"); next }
      if (inc ~ /\/ui\//) {
        if (t == s) { if (!fromUi) report("include \"" inc "\": code outside ui/ uses its own ui/") }
        else if (s != "shell" && s != "") report("include \"" inc "\" reaches into another subsystem ui/ (only shell puts windows together)")
      }
    }
    END { exit bad }'
status=$?
if [ $status -ne 0 ]; then
  echo "layercheck: include rules broken (see above)" >&2
  exit 1
fi
echo "layercheck: all includes follow the layers"
