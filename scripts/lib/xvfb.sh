# A private virtual display (Xvfb), shared by the demo script, the window tests and the window
# benchmark. Source this file, then call start_private_xvfb WORK_DIR: it starts Xvfb on a free
# display (-displayfd), exports DISPLAY once the server answers and sets XVFB_PID for the
# caller's clean-up. Returns 1, with Xvfb's log on standard error, when no server comes up.
start_private_xvfb() {
    local work=$1 i
    unset XAUTHORITY
    # -noreset: the server would otherwise reset, refusing connections, each time the last
    # client leaves.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$work/xvfb.display" \
        > "$work/xvfb.log" 2>&1 &
    XVFB_PID=$!
    for i in $(seq 100); do
        [[ -s $work/xvfb.display ]] && break
        sleep 0.1
    done
    if [[ ! -s $work/xvfb.display ]]; then
        cat "$work/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$(head -n 1 "$work/xvfb.display")"
    # xdpyinfo (x11-utils) tells when the server answers, where it is installed.
    command -v xdpyinfo > /dev/null || return 0
    for i in $(seq 100); do
        xdpyinfo > /dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "display $DISPLAY does not answer" >&2
    return 1
}
