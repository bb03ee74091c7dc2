#!/usr/bin/env bash
# Usage: demo_session_test.sh BIN SCRIPTS
# scripts/demo-session points Setting.ini at the emulator and keeps every other setting the user
# made; only where the file names no record or snapshot folder does it name the demo's. A file the
# program cannot read as its own (UTF-16) is kept aside byte for byte, and its output says where.
set -euo pipefail
built="$1"
scripts="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
    echo "$1"
    cat -A "$ini"
    exit 1
}
# Each line as the file holds it, line ending included.
holds() { grep -qxF -- "$1"$'\r' "$ini" || fail "Setting.ini lacks: $1"; }
lacks() { ! grep -qF -- "$1" "$ini" || fail "Setting.ini still holds: $1"; }

for run in user-settings no-file utf-16; do
    bin="$work/$run/bin"
    mkdir -p "$bin"
    ln -s "$built/torvel-device-emulator" "$built/torvel-demo-settings" "$bin/"
    ini="$bin/Setting.ini"
    if [ "$run" = user-settings ]; then
        printf '%s\r\n' "[Quarnel]" "Server Name=192.168.1.10" "Image Resolution=2" \
            "Enable_ALARM=1" "Record Path=/home/me/recordings" "[Other]" "ServerPort=1" >"$ini"
    elif [ "$run" = utf-16 ]; then
        printf '\xff\xfe[\0Q\0]\0\r\0\n\0' >"$work/utf-16.ini"
        cp "$work/utf-16.ini" "$ini"
    fi
    "$scripts/demo-session" "$bin" true >"$work/$run.out"
    if [ "$run" = utf-16 ]; then
        grep -qF "$ini is saved as UTF-16 (\"Unicode\"), not as the plain text the program reads, so the program cannot read it. It was kept aside as $ini.damaged." "$work/$run.out" ||
            { cat "$work/$run.out"; fail "the output does not say where Setting.ini went"; }
        cmp -s "$work/utf-16.ini" "$ini.damaged" || fail "Setting.ini.damaged is not the old file"
    fi
    holds "[Quarnel]"
    holds "Server Name=127.0.0.1"
    holds "Username=admin"
    grep -qE "^ServerPort=[1-9][0-9]*"$'\r'"$" "$ini" || fail "Setting.ini names no port"
    holds "Snapshot Path=$work/$run/snapshots"
    if [ "$run" = user-settings ]; then
        holds "Image Resolution=2"
        holds "Enable_ALARM=1"
        holds "Record Path=/home/me/recordings"
        holds "[Other]"
        holds "ServerPort=1"
        lacks "192.168.1.10"
    else
        holds "Record Path=$work/$run/records"
    fi
done
echo "demo-session keeps the user's settings"
