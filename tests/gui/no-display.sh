#!/usr/bin/env bash
# Without a display the program loads the model, writes the hierarchy cache, and ends at the
# window step with SDL's message on standard error and status 1, leaving the terminal clean. A
# user's own SDL_VIDEODRIVER is kept.
source "$(dirname "$0")/lib.sh" "$1"
make_small_scene

status=0
env -u DISPLAY -u SDL_VIDEODRIVER "$BIN/trivista" "$SMALL" > "$WORK/run.out" 2> "$WORK/run.err" || status=$?
[[ $status -eq 1 ]] || fail "exit status $status"
[[ $(cat "$WORK/run.err") =~ ^Couldn\'t\ initialize\ SDL:\ .+$ ]] || fail "standard error: $(cat "$WORK/run.err")"
[[ $(tail -n 1 "$WORK/run.out") =~ ^Building\ the\ BVH ]] || fail "last line: $(tail -n 1 "$WORK/run.out")"
[[ -s $SMALL.bvh ]] || fail "no hierarchy cache written"
! grep -q $'\e' "$WORK/run.out" "$WORK/run.err" || fail "escape codes on the terminal"

# The dummy driver has no OpenGL: the video mode step fails with its own message.
status=0
env -u DISPLAY SDL_VIDEODRIVER=dummy "$BIN/trivista" "$SMALL" > "$WORK/dummy.out" 2> "$WORK/dummy.err" || status=$?
[[ $status -eq 1 ]] || fail "dummy driver: exit status $status"
[[ $(cat "$WORK/dummy.err") =~ ^Couldn\'t\ set\ video\ mode:\ .+$ ]] ||
    fail "dummy driver, standard error: $(cat "$WORK/dummy.err")"
echo "PASS: $(cat "$WORK/run.err") / $(cat "$WORK/dummy.err")"
