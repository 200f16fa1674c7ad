# Shared by the viewer tests: the program started in the scratch directory (screenshots land
# there), its window, and the view it prints on C. Source after lib.sh.

# Starts trivista with the given arguments in $WORK; sets PROGRAM and WID. The waits are long:
# the tests share the machine with parallel builds and tests.
start_trivista() {
    # The window of an earlier run in this test may take a moment to go away.
    no_window() { ! xdotool search --name 'Points\(F4\)' > /dev/null 2>&1; }
    wait_until 30 no_window || fail "a window of an earlier run is still there"
    (cd "$WORK" && exec "$BIN/trivista" "$@") > "$WORK/run.out" 2> "$WORK/run.err" &
    PROGRAM=$!
    STARTED_PIDS+=($PROGRAM)
    WID=
    find_window() {
        WID=$(xdotool search --name 'Points\(F4\)' 2> /dev/null | head -n 1)
        [[ -n $WID ]] && xprop -id "$WID" WM_NAME > /dev/null 2>&1
    }
    wait_until 90 find_window || fail "no window"
    # The first frame is on screen once the program has printed its device line.
    wait_until 60 grep -q "^Rendering device: " "$WORK/run.out" || fail "no device line"
    sync_frame
}

# Returns once a frame has been shown after the keys sent so far: C acts at the start of a
# pass, before its frame, so the second answer comes after one.
sync_frame() {
    view_now > /dev/null
    view_now > /dev/null
}

# A real key press (XTEST) with the pointer in the window, which then has the focus. Presses
# sent to the window (xdotool --window, XSendEvent) carry no time stamp, so SDL takes a release
# followed by the next press of the same key for auto-repeat and drops both.
press() { xdotool mousemove --window "$WID" 5 5 key "$1" 2> /dev/null; }

# Lines of standard output that start with $1.
count_lines() { grep -c "^$1" "$WORK/run.out" || true; }

# Presses C and prints the view line it adds ("--size ... --camera ... --light ... --features ...").
view_now() {
    local before
    before=$(count_lines --size)
    press c
    # Called inside $(...): a failure is told on standard error, or it would vanish.
    wait_until 60 bash -c "[[ \$(grep -c '^--size' '$WORK/run.out') -gt $before ]]" || fail "C printed no view" >&2
    grep '^--size' "$WORK/run.out" | tail -n 1
}

# Presses F12 and prints the path of the screenshot it reports.
screenshot_now() {
    local before
    before=$(count_lines 'Screenshot saved: ')
    press F12
    wait_until 60 bash -c "[[ \$(grep -c '^Screenshot saved: ' '$WORK/run.out') -gt $before ]]" ||
        fail "F12 saved nothing: $(tail -n 3 "$WORK/run.out")" >&2
    grep '^Screenshot saved: ' "$WORK/run.out" | tail -n 1 | sed 's/^Screenshot saved: //'
}

# ESC, then the exit status must be 0.
quit_trivista() {
    xdotool key --window "$WID" Escape 2> /dev/null
    wait_until 30 bash -c "! kill -0 $PROGRAM 2> /dev/null" || fail "ESC did not end the program"
    local status=0
    wait "$PROGRAM" || status=$?
    [[ $status -eq 0 ]] || fail "exit status $status"
}

# The same, and standard error must be empty.
end_trivista() {
    quit_trivista
    [[ ! -s $WORK/run.err ]] || fail "standard error is not empty"
}
