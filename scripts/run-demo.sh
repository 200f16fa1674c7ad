#!/usr/bin/env bash
# Installs what is missing, builds Trivista, generates the demo scene if needed and runs it: in a
# window when there is a display; without one, as a benchmark on a virtual display (Xvfb) that
# also writes the first frame to docs/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DTRIVISTA_BENCH=OFF > /dev/null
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
echo "No display found (DISPLAY is ${DISPLAY:-not set}): running the benchmark on a virtual display, screenshot in docs/screenshot.png."

scratch=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$scratch/display" \
    > "$scratch/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2> /dev/null || true; wait "$xvfb" 2> /dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do
    [[ -s $scratch/display ]] && break
    sleep 0.1
done
[[ -s $scratch/display ]] || { cat "$scratch/xvfb.log"; exit 1; }

mkdir -p docs
unset XAUTHORITY
DISPLAY=":$(head -n 1 "$scratch/display")" TRIVISTA_CAPTURE_FIRST_FRAME=docs/screenshot.png \
    ./build/trivista -b 100 demo/demo.ply
