#!/usr/bin/env bash
# Runs one test program with a throw-away home, XDG folders and a private, unlocked keyring on a
# private D-Bus session, so tests never touch the real user's files or secrets.
set -euo pipefail
tmp="$(mktemp -d /tmp/qv-test.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime" "$tmp/tmp"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime" TMPDIR="$tmp/tmp" QV_TEST_ROOT="$tmp"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
# No accessibility bridge in the windows the tests open: nothing reads it, and on a busy machine
# GTK's wait for the private bus to start the accessibility services holds the window's main loop.
# The web processes have a bridge of their own, kept off by an empty bus address.
export NO_AT_BRIDGE=1 WEBKIT_A11Y_BUS_ADDRESS=
# Loopback traffic of the tests must never go through a proxy.
export no_proxy="127.0.0.1,localhost,::1${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1,localhost,::1${NO_PROXY:+,$NO_PROXY}"
# Not exec'd, so that the trap above still removes the throw-away folders; a stop request is
# passed on to the program.
dbus-run-session -- sh -c 'eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"; export GNOME_KEYRING_CONTROL; exec "$@"' sh "$@" <&0 &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
status=0
while :; do
  wait "$child" && status=0 || status=$?
  kill -0 "$child" 2>/dev/null || break
done
exit "$status"
