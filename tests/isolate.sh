#!/usr/bin/env bash
# Runs one test with a private HOME and XDG folders; "keychain" adds a private D-Bus session
# with an unlocked gnome-keyring, so that no test touches the user's files or keyring.
set -euo pipefail
mode=$1; shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zdr-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" \
       XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" XDG_STATE_HOME="$tmp/state"
mkdir -p "$HOME/Documents" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
if [ "$mode" = keychain ]; then
    # The keyring runs in the foreground of a private session bus so that it ends with the test.
    dbus-run-session -- bash -c '
        printf zdr-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
        keyring=$!
        for _ in $(seq 100); do
            dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
                | grep -q "boolean true" && break
            sleep 0.05
        done
        rc=0; "$@" || rc=$?
        kill "$keyring" 2>/dev/null; wait "$keyring" 2>/dev/null
        exit $rc' _ "$@"
    exit $?
fi
"$@"
