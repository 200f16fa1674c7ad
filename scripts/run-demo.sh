#!/usr/bin/env bash
# Installs what is missing, builds Trivista, generates the demo scene if needed and runs it: in a
# window when there is a display; without one, as a benchmark on a virtual display (Xvfb) that
# also writes the first frame to build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build > /dev/null
cmake --build build -j "$(nproc)" --target trivista make-demo-scene trivista-render
mkdir -p demo
[[ -f demo/demo.ply ]] || ./build/make-demo-scene demo/demo.ply

has_display() {
    [[ -n ${DISPLAY:-} ]] || return 1
    # xdpyinfo (x11-utils) tells a dead DISPLAY from a live one where it is installed.
    ! command -v xdpyinfo > /dev/null || xdpyinfo > /dev/null 2>&1
}

if has_display; then
    exec ./build/trivista demo/demo.ply
fi

if ! command -v Xvfb > /dev/null; then
    echo "No display found (DISPLAY is ${DISPLAY:-not set}) and Xvfb is not installed: nothing to show."
    exit 0
fi
echo "No display found (DISPLAY is ${DISPLAY:-not set}): running the benchmark on a virtual display, first frame in build/screenshot.png."

# shellcheck source=lib/xvfb.sh
source scripts/lib/xvfb.sh
scratch=$(mktemp -d)
XVFB_PID=
trap '[[ -n $XVFB_PID ]] && { kill "$XVFB_PID" 2> /dev/null || true; wait "$XVFB_PID" 2> /dev/null || true; }; rm -rf "$scratch"' EXIT
start_private_xvfb "$scratch"
TRIVISTA_CAPTURE_FIRST_FRAME=build/screenshot.png ./build/trivista -b 100 demo/demo.ply
echo "First frame written to build/screenshot.png."
