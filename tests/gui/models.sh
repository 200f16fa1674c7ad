#!/usr/bin/env bash
# Several models: PageDown / PageUp step through them (wrapping), a broken one is reported on
# standard error and the viewer stays on the model it shows. --watch reloads a model whose file
# was rewritten (a broken rewrite keeps the current one), and under TRIVISTA_CACHE_DIR leaves one
# cache, not one per version.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/viewer-lib.sh"
start_xvfb
make_small_scene
make_plate_scene
printf 'ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nend_header\n1\n' > "$WORK/broken.ply"

shot_differs() { ! "$BIN/gui-probe" compare "$WORK/$1" "$WORK/$2" > /dev/null; }

start_trivista --camera 4,-3,2,0,0,0 "$SMALL" "$WORK/broken.ply" "$PLATE"
cube=$(screenshot_now)
press Next
wait_until 60 grep -q "^Model 2 of 3: $WORK/broken.ply$" "$WORK/run.out" || fail "PageDown did not open the second model"
wait_until 60 grep -q "^Staying on $SMALL$" "$WORK/run.err" || fail "the broken model was not reported"
grep -q 'Malformed' "$WORK/run.err" || fail "no message for the broken model: $(cat "$WORK/run.err")"
! grep -q 'Malformed\|Staying' "$WORK/run.out" || fail "the failure went to standard output"
kill -0 "$PROGRAM" || fail "the broken model ended the program"
still=$(screenshot_now)
"$BIN/gui-probe" compare "$WORK/$cube" "$WORK/$still" > /dev/null || fail "the view changed after a failed model"
press Next
wait_until 60 grep -q "^Model 3 of 3: $PLATE$" "$WORK/run.out" || fail "PageDown did not go on past the broken model"
plate=$(screenshot_now)
shot_differs "$cube" "$plate" || fail "the third model looks like the first"
press Prior
wait_until 60 bash -c "[[ \$(grep -c '^Model 2 of 3' '$WORK/run.out') -ge 2 ]]" || fail "PageUp did not step back"
press Next
press Next
wait_until 60 grep -q "^Model 1 of 3: $SMALL$" "$WORK/run.out" || fail "PageDown did not wrap around"
again=$(screenshot_now)
"$BIN/gui-probe" compare "$WORK/$cube" "$WORK/$again" > /dev/null || fail "the first model did not come back as it started"
quit_trivista

# --watch, with caches in a directory of their own.
mkdir "$WORK/caches"
cp "$SMALL" "$WORK/watched.ply"
export TRIVISTA_CACHE_DIR=$WORK/caches
start_trivista --watch --camera 4,-3,2,0,0,0 "$WORK/watched.ply"
before=$(screenshot_now)
cp "$PLATE" "$WORK/watched.ply.new" && mv "$WORK/watched.ply.new" "$WORK/watched.ply"
wait_until 60 grep -q "^Reloading $WORK/watched.ply$" "$WORK/run.out" || fail "the rewritten model was not reloaded"
wait_until 60 grep -q "^Vertexes: 4 Triangles: 2$" "$WORK/run.out" || fail "the reload did not read the new file"
sleep 0.5
after=$(screenshot_now)
shot_differs "$before" "$after" || fail "the reloaded model looks as before"
caches=$(find "$WORK/caches" -name '*.bvh' | wc -l)
[[ $caches -eq 1 ]] || fail "$caches caches after the reload: $(ls "$WORK/caches")"
[[ ! -s $WORK/run.err ]] || fail "standard error after a good reload: $(cat "$WORK/run.err")"
cp "$WORK/broken.ply" "$WORK/watched.ply"
wait_until 60 grep -q "^Staying on $WORK/watched.ply$" "$WORK/run.err" || fail "a broken rewrite was not reported"
kept=$(screenshot_now)
"$BIN/gui-probe" compare "$WORK/$after" "$WORK/$kept" > /dev/null || fail "a broken rewrite changed the view"
quit_trivista
echo "PASS: PageDown / PageUp across three models with a broken one; --watch reloads, keeps one cache, survives a broken rewrite"
