#!/usr/bin/env bash
# The program as a person uses it: real key presses sent to its window, the caption read back
# through xprop, the help screen grabbed from the screen, the close button ignored, ESC to end.
source "$(dirname "$0")/lib.sh" "$1"
start_xvfb
make_demo_scene

TRIVISTA_CAPTURE_FIRST_FRAME=$WORK/window.png "$BIN/trivista" "$DEMO" > "$WORK/run.out" 2> "$WORK/run.err" &
PROGRAM=$!
STARTED_PIDS+=($PROGRAM)

WID=$(timeout 30 xdotool search --sync --name 'Points\(F4\)' | head -n 1) || fail "no window"
[[ -n $WID ]] || fail "no window"
caption_is() { [[ $(window_caption "$WID") == "$1" ]]; }
caption_matches() { [[ $(window_caption "$WID") =~ $1 ]]; }
wait_until 10 caption_is 'Points(F4):OFF, Specular(F5):ON, NrmIntrp(F6):ON, Reflect(F7):ON, Shadows(F8):ON, Antialias(F9):OFF' ||
    fail "start caption: $(window_caption "$WID")"

# The window manager's close request changes nothing.
"$BIN/gui-probe" close-window "$WID" || fail "could not send the close request"

xdotool key --window "$WID" F9 2> /dev/null
wait_until 20 caption_matches ', Antialias\(F9\):ON$' || fail "caption after F9: $(window_caption "$WID")"
xdotool key --window "$WID" F4 2> /dev/null
wait_until 20 caption_matches '^Points\(F4\):ON, ' || fail "caption after F4: $(window_caption "$WID")"
kill -0 "$PROGRAM" 2> /dev/null || fail "the program ended"

# H: the grey help screen with its white lines, until ESC.
help_shown() {
    import -window "$WID" "$WORK/grab.png" 2> /dev/null && "$BIN/gui-probe" help-screen "$WORK/grab.png" > "$WORK/help.out"
}
xdotool key --window "$WID" h 2> /dev/null
wait_until 20 help_shown || fail "no help screen: $(cat "$WORK/help.out" 2> /dev/null)"
sleep 1
help_shown || fail "the help screen did not stay: $(cat "$WORK/help.out")"

# ESC closes the help screen; the program renders again (points mode: grey background, vertices).
xdotool key --window "$WID" Escape 2> /dev/null
help_gone() { ! help_shown; }
wait_until 20 help_gone || fail "ESC did not close the help screen"
kill -0 "$PROGRAM" 2> /dev/null || fail "the first ESC ended the program"

# A second ESC ends the program with the report.
xdotool key --window "$WID" Escape 2> /dev/null
wait_until 30 bash -c "! kill -0 $PROGRAM 2> /dev/null" || fail "the second ESC did not end the program"
status=0
wait "$PROGRAM" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status"
report=$(tail -n 1 "$WORK/run.out")
[[ $report =~ ^Speed\ of\ rendering:\ Rendering\ [0-9]+\ frames\ in\ [0-9.]+\ seconds\.\ \([0-9.e+]+\ fps\)$ ]] ||
    fail "report line: '$report'"
[[ ! -s $WORK/run.err ]] || fail "standard error is not empty"

# The first interactive frame is the one trivista-render computes for the start camera.
"$BIN/trivista-render" "$DEMO" --out "$WORK/headless.png" > "$WORK/render.out" 2> "$WORK/render.err" ||
    fail "trivista-render: status $?"
"$BIN/gui-probe" compare "$WORK/window.png" "$WORK/headless.png" "${TEXT_BOX[@]}" > "$WORK/compare.out" ||
    fail "first frame differs: $(cat "$WORK/compare.out")"
echo "PASS: $report; first frame: $(cat "$WORK/compare.out")"
