#!/usr/bin/env bash
# The window is resizable: after xdotool resizes it, rendering goes on at the new size with no
# GL error, and the frame is trivista-render's frame at that size. --size opens it at any size.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/viewer-lib.sh"
start_xvfb
make_demo_scene

VIEW=(--camera 4.5,1,1.2,0,0,0)
start_trivista "${VIEW[@]}" "$DEMO"
for size in 640x480 333x257 8x8 1000x700; do
    xdotool windowsize "$WID" "${size%x*}" "${size#*x}" 2> /dev/null
    sleep 1
    kill -0 "$PROGRAM" 2> /dev/null || fail "the program ended after the resize to $size"
    shot=$(screenshot_now)
    [[ $("$BIN/gui-probe" size "$WORK/$shot") == "$size" ]] || fail "screenshot after the resize to $size: $("$BIN/gui-probe" size "$WORK/$shot")"
    "$BIN/trivista-render" "$DEMO" --out "$WORK/headless.png" --size "$size" "${VIEW[@]}" \
        > "$WORK/render.out" 2> "$WORK/render.err" || fail "trivista-render --size $size: status $?"
    "$BIN/gui-probe" compare "$WORK/$shot" "$WORK/headless.png" > "$WORK/compare.out" ||
        fail "frame at $size: $(cat "$WORK/compare.out")"
done
end_trivista

# Opened at another size: the first frame as the window shows it is trivista-render's.
TRIVISTA_CAPTURE_FIRST_FRAME=$WORK/window.png "$BIN/trivista" --size 512x384 -b 1 "$DEMO" \
    > "$WORK/bench.out" 2> "$WORK/bench.err" || fail "--size 512x384 -b 1: status $?"
[[ ! -s $WORK/bench.err ]] || fail "standard error is not empty"
"$BIN/trivista-render" "$DEMO" --size 512x384 --out "$WORK/headless.png" > "$WORK/render.out" 2>&1 ||
    fail "trivista-render: status $?"
# The help line sits at the same place in window coordinates: about (13, 19) at this size.
"$BIN/gui-probe" compare "$WORK/window.png" "$WORK/headless.png" --exclude 0 0 130 30 > "$WORK/compare.out" ||
    fail "first frame at 512x384: $(cat "$WORK/compare.out")"
echo "PASS: resized to 640x480, 333x257, 8x8 and 1000x700 and rendered there; opened at 512x384"
