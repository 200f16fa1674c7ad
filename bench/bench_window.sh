#!/usr/bin/env bash
# The window path against the headless path on the same scene and features in the same run, and
# the memory of a long window run. Runs on a private virtual display (Xvfb).
#   bench/bench_window.sh BUILD_DIR [MODEL] [FRAMES] [LONG_FRAMES]
# MODEL defaults to the demo scene (generated); FRAMES to 200; LONG_FRAMES (memory run on a
# one-cube scene) to 5000.
set -euo pipefail
BIN=$(cd "${1:?usage: bench_window.sh BUILD_DIR [MODEL] [FRAMES] [LONG_FRAMES]}" && pwd)
FRAMES=${3:-200}
LONG_FRAMES=${4:-5000}
WORK=$(mktemp -d)
XVFB=
trap '[[ -n $XVFB ]] && kill "$XVFB" 2> /dev/null; rm -rf "$WORK"' EXIT

MODEL=${2:-}
if [[ -z $MODEL ]]; then
    "$BIN/make-demo-scene" "$WORK/demo.ply" > /dev/null
    MODEL=$WORK/demo.ply
fi

unset XAUTHORITY
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3> "$WORK/display" > /dev/null 2>&1 &
XVFB=$!
for _ in $(seq 100); do [[ -s $WORK/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$WORK/display")"

echo "cores: $(nproc)   scene: $(basename "$MODEL")   frames: $FRAMES   features: the start toggles"

# Both load the scene (and its cache) first; only the frame loops are compared.
"$BIN/trivista-render" "$MODEL" --out "$WORK/warm.png" > /dev/null  # writes the hierarchy cache
window=$("$BIN/trivista" -b "$FRAMES" "$MODEL" | tail -n 1)
headless=$("$BIN/trivista-render" "$MODEL" --out "$WORK/headless.png" --frames "$FRAMES" | tail -n 1)
window_fps=$(sed -n 's/.*(\([0-9.e+]*\) fps)$/\1/p' <<< "$window")
headless_fps=$(grep -oE '[0-9.]+ fps' <<< "$headless" | tail -n 1 | cut -d' ' -f1)
echo "window   (trivista -b $FRAMES):                $window_fps fps   [$window]"
echo "headless (trivista-render --frames $FRAMES):   $headless_fps fps   [$headless]"
awk -v w="$window_fps" -v h="$headless_fps" \
    'BEGIN { if (h > 0) printf "window / headless: %.1f %% (goal: >= 90 %%)\n", 100 * w / h }'

# Memory over a long run: resident set size when the window has opened and just before the end.
cat > "$WORK/cube.ply" << 'PLY'
ply
format ascii 1.0
element vertex 8
property float x
property float y
property float z
element face 12
property list uchar int vertex_indices
end_header
-1 -1 -1
1 -1 -1
1 1 -1
-1 1 -1
-1 -1 1
1 -1 1
1 1 1
-1 1 1
3 0 2 1
3 0 3 2
3 4 5 6
3 4 6 7
3 0 1 5
3 0 5 4
3 2 3 7
3 2 7 6
3 1 2 6
3 1 6 5
3 3 0 4
3 3 4 7
PLY
"$BIN/trivista" -b "$LONG_FRAMES" "$WORK/cube.ply" > "$WORK/long.out" &
program=$!
# The caption is set just before the frame loop starts.
xdotool search --sync --name 'Points\(F4\)' > /dev/null
rss() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$program/status" 2> /dev/null; }
loop_rss=$(rss VmRSS)
sleep 0.5  # the first frames start the worker threads
start_rss=$(rss VmRSS)
last_rss=$start_rss
last_hwm=$(rss VmHWM)
while sample=$(rss VmRSS) && [[ -n $sample ]]; do
    last_rss=$sample
    last_hwm=$(rss VmHWM)
    sleep 0.05
done
wait "$program"
echo "memory over $LONG_FRAMES frames (one cube): RSS $loop_rss kB before frame 1," \
     "$start_rss kB after 0.5 s, $last_rss kB at the end (peak $last_hwm kB)"
echo "   [$(tail -n 1 "$WORK/long.out")]"
