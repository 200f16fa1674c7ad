# Shared by the GUI tests: a scratch directory, a private Xvfb display, the demo scene, and
# clean-up of everything a test started. Usage: source lib.sh BUILD_DIR
set -euo pipefail

BIN=$(cd "$1" && pwd)  # holds trivista, trivista-render, make-demo-scene, gui-probe
WORK=$(mktemp -d)
STARTED_PIDS=()

cleanup() {
    local pid
    for pid in "${STARTED_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${STARTED_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    for f in "$WORK"/*.out "$WORK"/*.err; do
        [[ -s $f ]] && { echo "--- $(basename "$f"):"; tail -n 20 "$f"; }
    done
    exit 1
}

# shellcheck source=../../scripts/lib/xvfb.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/xvfb.sh"

# Starts Xvfb on a free display and exports DISPLAY once the server answers.
start_xvfb() {
    command -v Xvfb > /dev/null || fail "Xvfb is not installed (scripts/install-deps.sh --tests)"
    command -v xdpyinfo > /dev/null || fail "xdpyinfo is not installed (scripts/install-deps.sh --tests)"
    local started=0
    start_private_xvfb "$WORK" 2> "$WORK/xvfb.err" && started=1
    [[ -n ${XVFB_PID:-} ]] && STARTED_PIDS+=("$XVFB_PID")
    (( started )) || fail "Xvfb did not start: $(cat "$WORK/xvfb.err")"
}

# The demo scene in the scratch directory; its hierarchy cache is written beside it.
make_demo_scene() {
    "$BIN/make-demo-scene" "$WORK/demo.ply" > /dev/null || fail "make-demo-scene failed"
    DEMO=$WORK/demo.ply
}

# A flat plate in the x-y plane: two triangles, seen edge-on from the default camera.
make_plate_scene() {
    PLATE=$WORK/plate.ply
    cat > "$PLATE" << 'PLY'
ply
format ascii 1.0
element vertex 4
property float x
property float y
property float z
element face 2
property list uchar int vertex_indices
end_header
-1 -1 0
1 -1 0
1 1 0
-1 1 0
3 0 1 2
3 0 2 3
PLY
}

# A small scene: one coloured cube, 8 vertices and 12 triangles.
make_small_scene() {
    SMALL=$WORK/cube.ply
    cat > "$SMALL" << 'PLY'
ply
format ascii 1.0
element vertex 8
property float x
property float y
property float z
element face 12
property list uchar int vertex_indices
property uchar red
property uchar green
property uchar blue
end_header
-1 -1 -1
1 -1 -1
1 1 -1
-1 1 -1
-1 -1 1
1 -1 1
1 1 1
-1 1 1
3 0 2 1 200 40 40
3 0 3 2 200 40 40
3 4 5 6 40 200 40
3 4 6 7 40 200 40
3 0 1 5 40 40 200
3 0 5 4 40 40 200
3 2 3 7 200 200 40
3 2 7 6 200 200 40
3 1 2 6 40 200 200
3 1 6 5 40 200 200
3 3 0 4 200 40 200
3 3 4 7 200 40 200
PLY
}

# Mesa reports every GL error of the program on standard error, which the tests require empty.
export MESA_DEBUG=1

# The window's caption (WM_NAME) as plain text.
window_caption() {
    xprop -id "$1" WM_NAME | sed -n 's/^WM_NAME([A-Z_]*) = "\(.*\)"$/\1/p'
}

# Waits until the condition command succeeds, at most $1 seconds.
wait_until() {
    local seconds=$1
    shift
    local i
    for i in $(seq $((seconds * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# "Press H for help" is drawn over the frame; comparisons leave out its box.
TEXT_BOX=(--exclude 18 17 114 35)
