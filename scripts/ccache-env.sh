# Sourced by the build scripts (from the source root): how this tree uses ccache.
# Let ccache share results between clones in different folders. The libraries compile with
# precompiled headers, which ccache caches only with these sloppiness settings.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# A cache that holds nothing yet (a fresh machine, a CI runner) cannot give a hit, and every miss
# costs a preprocessing pass that spells out each header the precompiled header holds: about 40 %
# more CPU for a whole build. Such a build goes straight to the compiler. MORVA_CCACHE=1 uses ccache
# anyway (to fill the cache), MORVA_CCACHE=0 never.
case "${MORVA_CCACHE:-auto}" in
  1) ;;
  0) export CCACHE_DISABLE=1 ;;
  *)
    # Without ccache (the run command does not install it) there is nothing to say or turn off.
    command -v ccache >/dev/null 2>&1 || return 0
    files=$(ccache --print-stats 2>/dev/null | awk '$1 == "files_in_cache" { print $2 }' || true)
    if [ "${files:-0}" = 0 ]; then
      echo "ccache: its cache is empty, so this build goes straight to the compiler (MORVA_CCACHE=1 fills it)"
      export CCACHE_DISABLE=1
    fi
    ;;
esac
