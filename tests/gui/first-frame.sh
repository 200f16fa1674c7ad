#!/usr/bin/env bash
# The frame the window shows is bit for bit the frame trivista-render computes for the same
# camera: the program's first frame, read back from the back buffer before the swap, against
# trivista-render's default (the first orbit step), leaving out the "Press H for help" box; the
# same under --fit.
source "$(dirname "$0")/lib.sh" "$1"
start_xvfb
make_demo_scene

TRIVISTA_CAPTURE_FIRST_FRAME=$WORK/window.png "$BIN/trivista" -b 1 "$DEMO" \
    > "$WORK/run.out" 2> "$WORK/run.err" || fail "trivista: status $?"
[[ -s $WORK/window.png ]] || fail "no capture written"
"$BIN/trivista-render" "$DEMO" --out "$WORK/headless.png" > "$WORK/render.out" 2> "$WORK/render.err" ||
    fail "trivista-render: status $?"

"$BIN/gui-probe" compare "$WORK/window.png" "$WORK/headless.png" "${TEXT_BOX[@]}" > "$WORK/compare.out" ||
    fail "frames differ: $(cat "$WORK/compare.out")"
# The check would notice the text: the two frames differ only inside the box.
! "$BIN/gui-probe" compare "$WORK/window.png" "$WORK/headless.png" > "$WORK/whole.out" ||
    fail "the help line is missing from the window's frame"

make_plate_scene
TRIVISTA_CAPTURE_FIRST_FRAME=$WORK/fit-window.png "$BIN/trivista" --fit -b 1 "$PLATE" \
    > "$WORK/fit.out" 2> "$WORK/fit.err" || fail "trivista --fit: status $?"
"$BIN/trivista-render" "$PLATE" --fit --out "$WORK/fit-headless.png" > "$WORK/render.out" 2> "$WORK/render.err" ||
    fail "trivista-render --fit: status $?"
"$BIN/gui-probe" compare "$WORK/fit-window.png" "$WORK/fit-headless.png" "${TEXT_BOX[@]}" > "$WORK/fit.cmp" ||
    fail "--fit: frames differ: $(cat "$WORK/fit.cmp")"
echo "PASS: $(cat "$WORK/compare.out"); whole frame: $(cat "$WORK/whole.out"); --fit: $(cat "$WORK/fit.cmp")"
