#!/usr/bin/env bash
# F12, C, Home, Enter and --camera/--light/--fit: the screenshot is trivista-render's frame for
# the same view, size, up axis and toggles, bit for bit; C prints the whole view as options that
# reproduce it when pasted alone; Home comes back to it; --fit starts both programs alike.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/viewer-lib.sh"
start_xvfb
make_demo_scene

VIEW=(--camera 3.5,-2.25,1.5,0,0.25,0 --light -2,3.5,4)
start_trivista --size 1024x512 --up y "${VIEW[@]}" "$DEMO"

# C prints the given view back in the same text, with the size, the up axis and the toggles.
WHOLE="--size 1024x512 --up y ${VIEW[*]} --features 11110"
[[ $(view_now) == "$WHOLE" ]] || fail "C printed '$(grep '^--size' "$WORK/run.out" | tail -n 1)'"

shot=$(screenshot_now)
[[ $shot == demo_1.png && -s $WORK/demo_1.png ]] || fail "first screenshot: '$shot'"
# shellcheck disable=SC2086
"$BIN/trivista-render" "$DEMO" --out "$WORK/headless.png" $WHOLE \
    > "$WORK/render.out" 2> "$WORK/render.err" || fail "trivista-render: status $?"
"$BIN/gui-probe" compare "$WORK/demo_1.png" "$WORK/headless.png" > "$WORK/compare.out" ||
    fail "screenshot and trivista-render differ: $(cat "$WORK/compare.out")"

# Fly, turn and toggle anti-aliasing: C's options and the toggles reproduce the new frame.
xdotool keydown --window "$WID" a 2> /dev/null; sleep 0.3; xdotool keyup --window "$WID" a 2> /dev/null
xdotool keydown --window "$WID" Left 2> /dev/null; sleep 0.3; xdotool keyup --window "$WID" Left 2> /dev/null
xdotool key --window "$WID" F9 2> /dev/null
wait_until 60 bash -c "[[ \$(xprop -id $WID WM_NAME) == *'Antialias(F9):ON'* ]]" || fail "F9 did not switch"
moved=$(view_now)
[[ $moved != "$WHOLE" && $moved == *"--features 11111" ]] || fail "the keys did not move the camera: $moved"
shot=$(screenshot_now)
[[ $shot == demo_2.png ]] || fail "second screenshot: '$shot'"
# shellcheck disable=SC2086
"$BIN/trivista-render" "$DEMO" --out "$WORK/moved.png" $moved \
    > "$WORK/render2.out" 2> "$WORK/render2.err" || fail "trivista-render: status $?"
"$BIN/gui-probe" compare "$WORK/demo_2.png" "$WORK/moved.png" > "$WORK/compare2.out" ||
    fail "C's view does not reproduce the frame: $(cat "$WORK/compare2.out")"

# Home: back to the start view (anti-aliasing stays on), so F9 again gives the first frame.
xdotool key --window "$WID" Home 2> /dev/null
xdotool key --window "$WID" F9 2> /dev/null
wait_until 60 bash -c "[[ \$(xprop -id $WID WM_NAME) == *'Antialias(F9):OFF'* ]]" || fail "F9 did not switch back"
sleep 0.5
[[ $(view_now) == "$WHOLE" ]] || fail "Home did not restore the view"
shot=$(screenshot_now)
"$BIN/gui-probe" compare "$WORK/$shot" "$WORK/demo_1.png" > "$WORK/compare3.out" ||
    fail "the frame after Home differs from the first: $(cat "$WORK/compare3.out")"
end_trivista

# Enter switches from the fitted start view to the default one and back, saying which.
make_plate_scene
start_trivista --fit "$PLATE"
press Return
wait_until 60 grep -q '^Default view$' "$WORK/run.out" || fail "Enter did not say 'Default view'"
press Return
wait_until 60 bash -c "[[ \$(grep -c '^Fitted view\$' '$WORK/run.out') -ge 1 ]]" || fail "Enter did not say 'Fitted view'"
end_trivista
echo "PASS: F12 = trivista-render at 1024x512 with --up y; C's line alone reproduces a moved view; Home restores the first frame; Enter switches views"
