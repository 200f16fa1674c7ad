#!/usr/bin/env bash
# Ctrl-C (SIGINT), SIGTERM and SIGHUP end an interactive run as ESC does: the speed report,
# status 0, nothing on standard error; also while the help screen waits, and before the first
# frame (0 frames reported). The close button still does nothing.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/viewer-lib.sh"
start_xvfb
make_small_scene

report_pattern='^Speed of rendering: Rendering [0-9]+ frames in [0-9.]+ seconds\. \([0-9.e+]+ fps\)$'
for signal in INT TERM HUP; do
    for where in frames help; do
        start_trivista "$SMALL"
        "$BIN/gui-probe" close-window "$WID" || fail "could not send the close request"
        if [[ $where == help ]]; then
            xdotool key --window "$WID" h 2> /dev/null
            sleep 0.5
        fi
        sleep 0.3
        kill -0 "$PROGRAM" 2> /dev/null || fail "the close request ended the program"
        kill -s "$signal" "$PROGRAM"
        wait_until 60 bash -c "! kill -0 $PROGRAM 2> /dev/null" || fail "SIG$signal ($where) did not end the program"
        status=0
        wait "$PROGRAM" || status=$?
        [[ $status -eq 0 ]] || fail "SIG$signal ($where): exit status $status"
        [[ $(tail -n 1 "$WORK/run.out") =~ $report_pattern ]] || fail "SIG$signal ($where): last line '$(tail -n 1 "$WORK/run.out")'"
        [[ ! -s $WORK/run.err ]] || fail "SIG$signal ($where): standard error is not empty"
    done
done
# A stop that arrives before the first frame: sent while blocked (as a launcher may start the
# program), so it is pending from the start and delivered when the window has opened.
status=0
(cd "$WORK" && exec timeout 60 "$BIN/gui-probe" pending-term "$BIN/trivista" "$SMALL") > "$WORK/early.out" 2> "$WORK/early.err" ||
    status=$?
[[ $status -eq 0 ]] || fail "a stop before the first frame: exit status $status"
last=$(tail -n 1 "$WORK/early.out")
[[ $last =~ ^Speed\ of\ rendering:\ Rendering\ 0\ frames\ in\ [0-9.]+\ seconds\.\ \(0\ fps\)$ ]] ||
    fail "a stop before the first frame: last line '$last'"
echo "PASS: SIGINT, SIGTERM and SIGHUP end with the report and status 0, in the frame loop, on the help screen and before the first frame"
