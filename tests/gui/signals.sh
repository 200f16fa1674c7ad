#!/usr/bin/env bash
# Ctrl-C (SIGINT) and SIGTERM end an interactive run as ESC does: the speed report, status 0,
# nothing on standard error; also while the help screen waits. The close button still does
# nothing.
source "$(dirname "$0")/lib.sh" "$1"
source "$(dirname "$0")/viewer-lib.sh"
start_xvfb
make_small_scene

report_pattern='^Speed of rendering: Rendering [0-9]+ frames in [0-9.]+ seconds\. \([0-9.e+]+ fps\)$'
for signal in INT TERM; do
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
echo "PASS: SIGINT and SIGTERM end with the report and status 0, in the frame loop and on the help screen"
