#!/usr/bin/env bash
# Command-line conventions, the same in both programs: --help and -h print the usage on standard
# output and end with 0, --version names the version and build date, an unknown option, a bad
# value or no model prints the usage on standard error and ends with 1 before any window opens;
# the model may stand anywhere; GLUT's own options are taken out (with their values) wherever
# they stand.
source "$(dirname "$0")/lib.sh" "$1"
make_small_scene

for program in trivista trivista-render; do
    for help in --help -h; do
        status=0
        "$BIN/$program" "$help" > "$WORK/help.out" 2> "$WORK/help.err" || status=$?
        [[ $status -eq 0 ]] || fail "$program $help: status $status"
        grep -q "^Usage: .*$program \[options\]" "$WORK/help.out" || fail "$program $help: no usage line"
        for word in --size --camera --light --up --fit --features --points --out --version F12 Home Enter \
                    PageDown F2 Mouse 'Models: .*\.ply'; do
            grep -q -- "$word" "$WORK/help.out" || fail "$program $help: the usage text does not mention $word"
        done
        [[ ! -s $WORK/help.err ]] || fail "$program $help: standard error is not empty"
    done
    status=0
    "$BIN/$program" --version > "$WORK/version.out" || status=$?
    [[ $status -eq 0 && $(head -n 1 "$WORK/version.out") == "Trivista 2.x" ]] ||
        fail "$program --version: status $status, $(cat "$WORK/version.out")"
    grep -q '^Built on: ' "$WORK/version.out" || fail "$program --version: no build date"
done

for args in "--frobnicate $SMALL" "-B 5 $SMALL" "--size 7x7 $SMALL" "--size 800x $SMALL" "--up w $SMALL" \
            "--camera 1,2,3 $SMALL" "--light 1,2,nan $SMALL" "--size" "-display" "-b 100" "$SMALL -b" \
            "--out x.png $SMALL"; do
    status=0
    # shellcheck disable=SC2086
    env -u DISPLAY "$BIN/trivista" $args > "$WORK/bad.out" 2> "$WORK/bad.err" || status=$?
    [[ $status -eq 1 ]] || fail "'$args': status $status"
    grep -q '^Usage: ' "$WORK/bad.err" || fail "'$args': no usage text on standard error"
    [[ ! -s $WORK/bad.out ]] || fail "'$args': standard output: $(cat "$WORK/bad.out")"
done

# Errors on standard error, progress on standard output.
status=0
printf 'ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1 2\n' > "$WORK/bad.ply"
env -u DISPLAY "$BIN/trivista" "$WORK/bad.ply" > "$WORK/model.out" 2> "$WORK/model.err" || status=$?
[[ $status -eq 1 ]] || fail "a malformed model: status $status"
grep -q '^Loading object' "$WORK/model.out" || fail "no progress on standard output"
grep -q 'Malformed' "$WORK/model.err" || fail "the model error is not on standard error: $(cat "$WORK/model.err")"
! grep -q 'Malformed' "$WORK/model.out" || fail "the model error is on standard output"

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
"$BIN/trivista" -gldebug "$SMALL" -b 2 -geometry 640x480+0+0 -sync > "$WORK/glut.out" 2> "$WORK/glut.err" ||
    fail "-gldebug -b 2 ...: status $?"
grep -Eq '^Speed of rendering: Rendering 2 frames in ' "$WORK/glut.out" || fail "not a 2-frame benchmark: $(tail -n 1 "$WORK/glut.out")"
echo "PASS: --help, -h, --version in both programs, unknown options and bad values, errors on standard error, the model anywhere, GLUT options taken out"
