#!/usr/bin/env bash
# Command-line conventions: --help and -h print the usage and end with 0, --version names the
# version and build date, an unknown option or a bad value prints the usage and ends with 1
# before any window opens, and GLUT's own options are taken out (with their values) wherever
# they stand.
source "$(dirname "$0")/lib.sh" "$1"
make_small_scene

for help in --help -h; do
    status=0
    "$BIN/trivista" "$help" > "$WORK/help.out" 2> "$WORK/help.err" || status=$?
    [[ $status -eq 0 ]] || fail "$help: status $status"
    grep -q '^Usage: .*trivista \[-b frames\]' "$WORK/help.out" || fail "$help: no usage line"
    for word in --size --camera --light --up --version F12 Home F2 Mouse 'Models: .*\.ply'; do
        grep -q -- "$word" "$WORK/help.out" || fail "$help: the usage text does not mention $word"
    done
done
status=0
"$BIN/trivista" --version > "$WORK/version.out" || status=$?
[[ $status -eq 0 && $(head -n 1 "$WORK/version.out") == "Trivista 2.x" ]] || fail "--version: status $status, $(cat "$WORK/version.out")"
grep -q '^Built on: ' "$WORK/version.out" || fail "--version: no build date"

for args in "--frobnicate $SMALL" "-B 5 $SMALL" "--size 7x7 $SMALL" "--size 800x $SMALL" "--up w $SMALL" \
            "--camera 1,2,3 $SMALL" "--light 1,2,nan $SMALL" "--size" "-display"; do
    status=0
    # shellcheck disable=SC2086
    env -u DISPLAY "$BIN/trivista" $args > "$WORK/bad.out" 2> "$WORK/bad.err" || status=$?
    [[ $status -eq 1 ]] || fail "'$args': status $status"
    grep -q '^Usage: ' "$WORK/bad.out" || fail "'$args': no usage text"
    ! grep -q 'Loading object' "$WORK/bad.out" || fail "'$args': the model was loaded"
done

# --up: the turned model gets a cache of its own and another picture; z is the plain one.
make_demo_scene
"$BIN/trivista-render" "$DEMO" --out "$WORK/z.png" > "$WORK/z.out" 2>&1 || fail "trivista-render: status $?"
"$BIN/trivista-render" "$DEMO" --up y --out "$WORK/y.png" > "$WORK/y.out" 2>&1 || fail "trivista-render --up y: status $?"
[[ -s $DEMO.bvh && -s $DEMO.up+y.bvh ]] || fail "caches: $(ls "$WORK")"
! "$BIN/gui-probe" compare "$WORK/z.png" "$WORK/y.png" > /dev/null || fail "--up y rendered the z-up picture"
"$BIN/trivista-render" "$DEMO" --up z --out "$WORK/z2.png" > "$WORK/z2.out" 2>&1 || fail "--up z: status $?"
grep -q "Cache exists" "$WORK/z2.out" || fail "--up z did not read the plain cache"
"$BIN/gui-probe" compare "$WORK/z.png" "$WORK/z2.png" > /dev/null || fail "--up z differs from the default"

# GLUT's options go before parsing: this is a 2-frame benchmark, and the model is found.
start_xvfb
"$BIN/trivista" -gldebug -b 2 -geometry 640x480+0+0 -sync "$SMALL" > "$WORK/glut.out" 2> "$WORK/glut.err" ||
    fail "-gldebug -b 2 ...: status $?"
grep -Eq '^Speed of rendering: Rendering 2 frames in ' "$WORK/glut.out" || fail "not a 2-frame benchmark: $(tail -n 1 "$WORK/glut.out")"
echo "PASS: --help, -h, --version, unknown options and bad values, GLUT options taken out"
