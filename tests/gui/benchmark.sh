#!/usr/bin/env bash
# `trivista -b 30` on the demo scene in a window on a virtual display: the report line, exit
# status 0, and nothing on standard error (no GL error, which Mesa reports there, and no SDL
# complaint).
source "$(dirname "$0")/lib.sh" "$1"
start_xvfb
make_demo_scene

status=0
"$BIN/trivista" -b 30 "$DEMO" > "$WORK/run.out" 2> "$WORK/run.err" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status"
grep -qx 'Loading extensions: No error' "$WORK/run.out" || fail "no extension line"
grep -q '^Rendering device: ' "$WORK/run.out" || fail "no line naming the rendering device"
report=$(tail -n 1 "$WORK/run.out")
[[ $report =~ ^Speed\ of\ rendering:\ Rendering\ 30\ frames\ in\ [0-9.]+\ seconds\.\ \(([0-9.e+]+)\ fps\)$ ]] ||
    fail "report line: '$report'"
[[ ${BASH_REMATCH[1]} != 0 ]] || fail "rate 0 for 30 frames"
[[ ! -s $WORK/run.err ]] || fail "standard error is not empty"

# A limit of 0 renders nothing and still reports.
"$BIN/trivista" -b 0 "$DEMO" > "$WORK/zero.out" 2> "$WORK/zero.err" || fail "-b 0: status $?"
grep -Eqx 'Speed of rendering: Rendering 0 frames in [0-9.]+ seconds\. \(0 fps\)' "$WORK/zero.out" ||
    fail "-b 0 report: $(tail -n 1 "$WORK/zero.out")"
echo "PASS: $report"
