#!/usr/bin/env bash
# Runs a command on a private session bus with an unlocked GNOME keyring (a Secret Service) in a
# throwaway home folder, so the keyring back end of the secret store is tested against a real
# keyring without a desktop. The bus and the keyring end with the command.
#   withkeyring.sh <command> [arguments...]
set -euo pipefail
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
unset XDG_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
export MORVA_EXPECT_KEYRING=1
# The keyring is made on first start with the password given on standard input, and unlocked.
exec dbus-run-session -- bash -c \
  'printf %s morva-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
  withkeyring "$@"
