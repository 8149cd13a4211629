#!/usr/bin/env bash
# xvfbrun.sh <width>x<height>x<depth> <program> [arguments...]
# Runs the program on an X server of its own (Xvfb) and ends the server after it; the program's
# status is the script's. The server takes the first display number that is free and says which
# only once it holds it and accepts connections (-displayfd), so GL tests started side by side
# never meet on one display nor give up looking for one (xvfb-run -a picks a number before its
# server holds it, and tries ten numbers at most).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <width>x<height>x<depth> <program> [arguments...]" >&2
  exit 2
fi
screen=$1
shift
folder=$(mktemp -d)
server=
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$folder"
}
trap finish EXIT
mkfifo "$folder/display"
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
server=$!
# Xvfb writes the number when it is ready; a server that fails closes the pipe unwritten.
display=
read -r display <"$folder/display" || true
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$folder/xvfb.log" >&2
  exit 1
fi
status=0
DISPLAY=":$display" "$@" || status=$?
exit $status
