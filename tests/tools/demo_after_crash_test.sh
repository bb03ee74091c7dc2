#!/usr/bin/env bash
# Usage: demo_after_crash_test.sh BIN SCRIPTS CUT_RECORDER
# The headless demo run after the program was killed while it recorded: the start finishes the
# recording and tells so in a box, which the scripted user's run prints and goes past (no one could
# press its OK), and the picture of the live window is saved.
set -euo pipefail
built="$1"
scripts="$2"
cut="$3"
# Beside the build, so the program can be linked in: a hard link's folder is the program's folder.
work="$(mktemp -d -p "$built/..")"
recorder=""
cleanup() {
    [ -z "$recorder" ] || kill -9 "$recorder" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
bin="$work/bin"
mkdir -p "$bin" "$work/records"
ln "$built/torvel-demo-shot" "$bin/"
ln -s "$built/torvel-device-emulator" "$built/torvel-demo-settings" "$built/BMP" \
    "$built/CtrlFile.ini" "$built/alarm.wav" "$bin/"
printf '%s\n' "[Quarnel]" "Record Path=$work/records" >"$bin/Setting.ini"

# A copy of the program recording an alarm, its notes beside the demo's program, killed.
coproc CUT { exec "$cut" "$bin/" "$work/records" alarm 4; }
recorder=$CUT_PID
read -r recording <&"${CUT[0]}"
kill -9 "$recorder"
wait "$recorder" 2>/dev/null || true
recorder=""
[ -f "$recording" ] || { echo "no recording was cut: '$recording'"; exit 1; }

export QT_QPA_PLATFORM=offscreen
output="$work/demo.out"
status=0
timeout 300 "$scripts/demo-session" "$bin" "$bin/torvel-demo-shot" --password admin \
    --screenshot "$work/live-window.png" >"$output" 2>&1 || status=$?
fail() {
    echo "$1"
    cat "$output"
    exit 1
}
[ "$status" -eq 0 ] || fail "the demo ended with status $status"
[ -s "$work/live-window.png" ] || fail "no picture was saved"
grep -qF "box: This recording was cut short, " "$output" ||
    fail "the box of the finished recording was not printed"
grep -qF "$recording" "$output" || fail "the box does not name $recording"
echo "the demo after a crash printed its box and saved its picture"
