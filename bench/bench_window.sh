#!/usr/bin/env bash
# The window path against the headless path on the same scene and features in the same run, and
# the memory of a long window run. Runs on a private virtual display (Xvfb).
#   [ROUNDS=3] bench/bench_window.sh BUILD_DIR [MODEL] [FRAMES] [LONG_FRAMES]
# MODEL defaults to the demo scene (generated); FRAMES to 200; LONG_FRAMES (the memory run, on
# one triangle seen edge-on, so that presenting dominates the frame) to 5000.
set -euo pipefail
BIN=$(cd "${1:?usage: bench_window.sh BUILD_DIR [MODEL] [FRAMES] [LONG_FRAMES]}" && pwd)
FRAMES=${3:-200}
LONG_FRAMES=${4:-5000}
ROUNDS=${ROUNDS:-3}
WORK=$(mktemp -d)

MODEL=${2:-}
if [[ -z $MODEL ]]; then
    "$BIN/make-demo-scene" "$WORK/demo.ply" > /dev/null
    MODEL=$WORK/demo.ply
fi

# shellcheck source=../scripts/lib/xvfb.sh
source "$(dirname "$0")/../scripts/lib/xvfb.sh"
XVFB_PID=
trap '[[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2> /dev/null; rm -rf "$WORK"' EXIT
start_private_xvfb "$WORK"

echo "cores: $(nproc)   scene: $(basename "$MODEL")   frames: $FRAMES   features: the start toggles   load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Both load the scene (and its cache) first; only the frame loops are timed. Runs alternate, so
# the peers see the same background load; the best round of each is the figure to compare.
# trivista runs its OpenMP workers passive (sleeping when idle) unless told otherwise;
# trivista-render is measured as it is and with the same setting. The window's camera orbits
# (9 degrees per second) while trivista-render renders one camera N times, and the cost of a
# frame depends on the view, so the fair peer renders the same arc: five cameras spread over the
# orbit steps of 0.3 degrees that the window's run covered, a fifth of the frames each.
"$BIN/trivista-render" "$MODEL" --out "$WORK/warm.png" > /dev/null  # writes the hierarchy cache
window_rates=()
headless_rates=()
passive_rates=()
orbit_rates=()
headless_seconds() {  # orbit steps, frames
    "$BIN/trivista-render" "$MODEL" --out "$WORK/headless.png" --orbit-steps "$1" --frames "$2" |
        sed -n 's/^Rendered [0-9]* frames in \([0-9.]*\) seconds.*/\1/p'
}
rate() { awk -v f="$1" -v s="$2" 'BEGIN { printf "%.2f", (s > 0 ? f / s : 0) }'; }
for round in $(seq "$ROUNDS"); do
    window=$("$BIN/trivista" -b "$FRAMES" "$MODEL" | tail -n 1)
    window_rates+=("$(sed -n 's/.*(\([0-9.e+]*\) fps)$/\1/p' <<< "$window")")
    window_seconds=$(sed -n 's/.* frames in \([0-9.]*\) seconds.*/\1/p' <<< "$window")
    headless_rates+=("$(rate "$FRAMES" "$(headless_seconds 1 "$FRAMES")")")
    passive_rates+=("$(rate "$FRAMES" "$(OMP_WAIT_POLICY=passive headless_seconds 1 "$FRAMES")")")
    arc=$(awk -v s="$window_seconds" 'BEGIN { a = int(s * 9 / 0.3 + 0.5); print (a > 1 ? a : 1) }')
    total=0
    part=$((FRAMES / 5 > 2 ? FRAMES / 5 : 2))  # trivista-render times runs of 2 frames or more
    for j in 0 1 2 3 4; do
        steps=$((1 + j * (arc - 1) / 4))
        t=$(OMP_WAIT_POLICY=passive headless_seconds "$steps" "$part")
        total=$(awk -v a="$total" -v b="$t" 'BEGIN { print a + b }')
    done
    orbit_rates+=("$(rate $((part * 5)) "$total")")
    echo "round $round: window ${window_rates[-1]} fps ($window_seconds s, arc of $arc steps);" \
         "headless: first camera ${headless_rates[-1]} fps, passive ${passive_rates[-1]} fps," \
         "passive along the arc ${orbit_rates[-1]} fps"
done
best() { printf '%s\n' "$@" | sort -g | tail -n 1; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for stat in best median; do
    awk -v s=$stat -v w="$($stat "${window_rates[@]}")" -v h="$($stat "${headless_rates[@]}")" \
        -v p="$($stat "${passive_rates[@]}")" -v o="$($stat "${orbit_rates[@]}")" 'BEGIN {
        printf "%-7s window %.2f fps = %.1f %% of headless along the same arc (%.2f fps);", s ":", w, 100 * w / o, o
        printf " first camera: %.1f %% of %.2f fps (as built), %.1f %% of %.2f fps (passive)\n", 100 * w / h, h, 100 * w / p, p
    }'
done
echo "goal: window >= 90 % of headless"

# Memory over a long run: resident set size before the first frame, after the first frames and
# just before the end.
cat > "$WORK/sliver.ply" << 'PLY'
ply
format ascii 1.0
element vertex 3
property float x
property float y
property float z
element face 1
property list uchar int vertex_indices
end_header
-1 -1 0
1 -1 0
0 1 0
3 0 1 2
PLY
"$BIN/trivista" -b "$LONG_FRAMES" "$WORK/sliver.ply" > "$WORK/long.out" &
program=$!
# The caption is set just before the frame loop starts.
timeout 60 xdotool search --sync --name 'Points\(F4\)' > /dev/null || true
status_kb() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" <<< "$2"; }
sample() { cat "/proc/$program/status" 2> /dev/null; }
loop_rss=$(status_kb VmRSS "$(sample)")
sleep 0.5  # the first frames start the worker threads
start_rss=$(status_kb VmRSS "$(sample)")
last_rss=$start_rss
last_hwm=
while status=$(sample) && [[ -n $(status_kb VmRSS "$status") ]]; do
    last_rss=$(status_kb VmRSS "$status")
    last_hwm=$(status_kb VmHWM "$status")
    sleep 0.05
done
wait "$program"
echo "memory over $LONG_FRAMES frames (one triangle, edge-on): RSS $loop_rss kB before frame 1," \
     "$start_rss kB after 0.5 s, $last_rss kB at the end (peak $last_hwm kB)"
echo "   [$(tail -n 1 "$WORK/long.out")]"
