#!/usr/bin/env bash
# F2 shows the live frame-rate line in the bottom-left corner and hides it again; nothing else
# on screen changes, and a screenshot never holds it.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/viewer-lib.sh"
start_xvfb
make_demo_scene

VIEW=(--camera 4.5,1,1.2,0,0,0)
RATE_BOX=(--exclude 0 560 400 600)
grab() { import -window "$WID" "$WORK/$1" 2> /dev/null || fail "no screen grab"; }
start_trivista "${VIEW[@]}" "$DEMO"
grab off.png
xdotool key --window "$WID" F2 2> /dev/null
sleep 2  # the line shows the last whole second
sync_frame
grab on.png
(cd "$WORK" && "$BIN/gui-probe" compare off.png on.png "${RATE_BOX[@]}" > compare.out) ||
    fail "F2 changed the frame outside its corner: $(cat "$WORK/compare.out")"
! (cd "$WORK" && "$BIN/gui-probe" compare off.png on.png > whole.out) || fail "F2 shows no line"
shot=$(screenshot_now)
"$BIN/trivista-render" "$DEMO" --out "$WORK/headless.png" "${VIEW[@]}" > "$WORK/render.out" 2>&1 ||
    fail "trivista-render: status $?"
"$BIN/gui-probe" compare "$WORK/$shot" "$WORK/headless.png" > "$WORK/compare.out" ||
    fail "the screenshot holds the line: $(cat "$WORK/compare.out")"
xdotool key --window "$WID" F2 2> /dev/null
sync_frame
grab off2.png
(cd "$WORK" && "$BIN/gui-probe" compare off.png off2.png > compare.out) || fail "F2 did not hide the line: $(cat "$WORK/compare.out")"
end_trivista
echo "PASS: F2 shows the line in its corner only, and hides it again: $(cat "$WORK/whole.out")"
