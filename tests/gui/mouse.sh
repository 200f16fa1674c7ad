#!/usr/bin/env bash
# Real mouse drags and wheel clicks through xdotool (XTEST, as a hand on the mouse would): a left drag turns as the arrow keys do, by
# a quarter degree per pixel; the wheel flies as A and Z do, one frame of them per click; a
# middle drag and a Shift + left drag strafe alike, along the axis S/F use; a drag leaves the
# orbit on or off as it was.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/viewer-lib.sh"
start_xvfb
make_demo_scene

# Fields of a view line: "eye look" numbers, then derived figures (degrees, distances).
fields() { sed 's/^.*--camera \([^ ]*\) --light.*/\1/; s/,/ /g' <<< "$1"; }
azimuth() { fields "$1" | awk '{ printf "%.4f", atan2($5 - $2, $4 - $1) * 180 / 3.14159265358979 }'; }
elevation() {
    fields "$1" | awk '{ dx = $4 - $1; dy = $5 - $2; dz = $6 - $3
                         printf "%.4f", atan2(dz, sqrt(dx * dx + dy * dy)) * 180 / 3.14159265358979 }'
}
# Eye displacement from view $1 to $2: length, and its parts along $1's view direction and along
# its right axis (direction x up).
displacement() {
    { fields "$1"; fields "$2"; } | tr '\n' ' ' | awk '{
        ex = $7 - $1; ey = $8 - $2; ez = $9 - $3
        fx = $4 - $1; fy = $5 - $2; fz = $6 - $3; f = sqrt(fx * fx + fy * fy + fz * fz)
        rx = fy / f; ry = -fx / f; r = sqrt(rx * rx + ry * ry)
        printf "%.4f %.4f %.4f", sqrt(ex * ex + ey * ey + ez * ez), (ex * fx + ey * fy + ez * fz) / f,
               (ex * rx + ey * ry) / r }'
}
same_eye() { [[ $(fields "$1" | cut -d' ' -f1-3) == $(fields "$2" | cut -d' ' -f1-3) ]]; }
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; exit !(d <= t && -d <= t) }'; }
sign() { awk -v a="$1" 'BEGIN { print (a > 0) - (a < 0) }'; }
drag() {  # button dx dy [modifier]
    xdotool mousemove --window "$WID" 400 300 2> /dev/null
    sleep 0.2
    [[ -n ${4:-} ]] && xdotool keydown "$4" 2> /dev/null
    xdotool mousedown "$1" 2> /dev/null
    sleep 0.2
    xdotool mousemove --window "$WID" $((400 + $2)) $((300 + $3)) 2> /dev/null
    sleep 0.2
    xdotool mouseup "$1" 2> /dev/null
    [[ -n ${4:-} ]] && xdotool keyup "$4" 2> /dev/null
    sleep 0.3
}
hold() { xdotool keydown --window "$WID" "$1" 2> /dev/null; sleep 0.3; xdotool keyup --window "$WID" "$1" 2> /dev/null; sleep 0.3; }
home() { xdotool key --window "$WID" Home 2> /dev/null; sleep 0.3; }

start_trivista --camera 4,-1.5,0.8,0,0,0 "$DEMO"
v0=$(view_now)

# Left drag 60 pixels to the left: 15 degrees, the way the left arrow turns.
drag 1 -60 0
v1=$(view_now)
same_eye "$v0" "$v1" || fail "a free-flight turn moved the eye: $v0 / $v1"
turn=$(awk -v a="$(azimuth "$v1")" -v b="$(azimuth "$v0")" 'BEGIN { print a - b }')
near "${turn#-}" 15 0.01 || fail "60 pixels turned by $turn degrees, not 15"
[[ $(view_now) == "$v1" ]] || fail "the drag started the orbit"

# The frame after the drag is trivista-render's frame for the view C prints.
shot=$(screenshot_now)
# shellcheck disable=SC2086
"$BIN/trivista-render" "$DEMO" --out "$WORK/drag.png" $v1 > "$WORK/render.out" 2> "$WORK/render.err" ||
    fail "trivista-render: status $?"
"$BIN/gui-probe" compare "$WORK/$shot" "$WORK/drag.png" > "$WORK/compare.out" ||
    fail "the frame after the drag: $(cat "$WORK/compare.out")"

home
hold Left
v2=$(view_now)
same_eye "$v0" "$v2" || fail "the left arrow moved the eye"
key_turn=$(awk -v a="$(azimuth "$v2")" -v b="$(azimuth "$v0")" 'BEGIN { print a - b }')
[[ $(sign "$turn") == $(sign "$key_turn") && $(sign "$turn") != 0 ]] ||
    fail "drag left turned by $turn degrees, the left arrow by $key_turn"

# Upward drag of 40 pixels: 10 degrees up, as the up arrow turns.
home
drag 1 0 -40
v3=$(view_now)
rise=$(awk -v a="$(elevation "$v3")" -v b="$(elevation "$v0")" 'BEGIN { print a - b }')
near "$rise" 10 0.01 || fail "40 pixels up raised the view by $rise degrees, not 10"
home
hold Up
key_rise=$(awk -v a="$(elevation "$(view_now)")" -v b="$(elevation "$v0")" 'BEGIN { print a - b }')
[[ $(sign "$key_rise") == 1 ]] || fail "the up arrow raised the view by $key_rise degrees"

# One wheel click up: one frame of A, 0.06 along the view direction; down: back out.
home
xdotool mousemove --window "$WID" 400 300 click 4 2> /dev/null
sleep 0.3
read -r length along _ <<< "$(displacement "$v0" "$(view_now)")"
near "$length" 0.06 0.0005 && near "$along" 0.06 0.0005 || fail "a wheel click moved the eye by $length ($along along the view)"
home
hold a
read -r length along _ <<< "$(displacement "$v0" "$(view_now)")"
near "$length" "$along" 0.0005 && [[ $(sign "$along") == 1 ]] || fail "A moved the eye by $length ($along along the view)"
home
xdotool mousemove --window "$WID" 400 300 click 5 2> /dev/null
sleep 0.3
read -r length along _ <<< "$(displacement "$v0" "$(view_now)")"
near "$along" -0.06 0.0005 || fail "a wheel click down moved the eye by $along along the view"

# Middle drag 40 pixels right: 40 * 0.005 * 1.2 = 0.24 along the right axis, as F moves it.
home
drag 2 40 0
vm=$(view_now)
read -r length along across <<< "$(displacement "$v0" "$vm")"
near "$across" 0.24 0.0005 && near "$length" 0.24 0.0005 || fail "a middle drag moved the eye by $length ($across across)"
home
drag 1 40 0 shift
[[ $(view_now) == "$vm" ]] || fail "Shift + left drag differs from a middle drag"
home
hold f
read -r length along across <<< "$(displacement "$v0" "$(view_now)")"
near "$length" "$across" 0.0005 && [[ $(sign "$across") == 1 ]] || fail "F moved the eye by $length ($across across)"
end_trivista

# In the orbit a drag turns too, and the orbit goes on.
start_trivista "$DEMO"
drag 1 -40 0
a=$(view_now)
sleep 0.5
[[ $(view_now) != "$a" ]] || fail "the drag stopped the orbit"
end_trivista
echo "PASS: drags turn 0.25 degrees per pixel like the arrows, the wheel flies like A/Z, middle and Shift drags strafe like F"
