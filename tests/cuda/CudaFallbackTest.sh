#!/usr/bin/env bash
# A build with the CUDA runtime against a CPU-only build, on the same demo scene and cameras:
# - both print the line naming the rendering device;
# - without an NVIDIA device the CUDA build falls back to the CPU and renders exactly the frames of
#   the CPU-only build, and forcing TRIVISTA_DEVICE=cuda ends with a clear message and status 1;
# - with a device it renders with CUDA, and its frames match within a tolerance (nvcc contracts
#   multiply-adds and approximates division and square root, so a few edge pixels may differ).
# Usage: CudaFallbackTest.sh <CUDA build dir> <CPU-only build dir>
set -euo pipefail
cudaBuild=$1 cpuBuild=$2

fail() { echo "FAIL: $*"; exit 1; }
if [[ ! -d $cudaBuild/cuda-resource-usage ]]; then
  echo "skipped: $cudaBuild was built without the CUDA runtime (no nvcc)"
  exit 0
fi
for build in "$cudaBuild" "$cpuBuild"; do
  [[ -x $build/trivista-render ]] || fail "$build/trivista-render is missing"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cpuBuild/make-demo-scene" "$work/demo.ply" > /dev/null

hasDevice=0
[[ -e /dev/nvidiactl ]] && hasDevice=1

# render <build> <png> <options...>: prints the device line of the run.
render() {
  local build=$1 png=$2; shift 2
  local log=$work/render.log
  env -u TRIVISTA_DEVICE "$build/trivista-render" "$work/demo.ply" --out "$png" "$@" > "$log" 2>&1 ||
    { cat "$log"; fail "$build/trivista-render $* failed"; }
  grep '^Rendering device: ' "$log" || fail "$build/trivista-render printed no device line"
}

# The start-up frame, every feature on, every feature off, one feature set after a longer orbit,
# and points mode.
settings=("--features 11110" "--features 11111" "--features 00000" "--features 01011 --orbit-steps 400"
          "--points --orbit-steps 200")
index=0
for options in "${settings[@]}"; do
  index=$((index + 1))
  # shellcheck disable=SC2086
  cpuLine=$(render "$cpuBuild" "$work/cpu-$index.png" $options)
  # shellcheck disable=SC2086
  cudaLine=$(render "$cudaBuild" "$work/cuda-$index.png" $options)
  [[ $cpuLine == "Rendering device: CPU"* ]] || fail "CPU-only build: '$cpuLine'"
  if (( hasDevice == 0 )); then
    [[ $cudaLine == "$cpuLine" ]] || fail "without a device the CUDA build printed '$cudaLine'"
    cmp -s "$work/cpu-$index.png" "$work/cuda-$index.png" ||
      fail "$options: the CUDA build's fallback frame differs from the CPU-only build's"
    echo "$options: same frame ($cudaLine)"
  else
    [[ $cudaLine == "Rendering device: CUDA: "* ]] || fail "with a device the CUDA build printed '$cudaLine'"
    command -v compare > /dev/null || fail "ImageMagick's compare is needed to compare GPU frames"
    # Pixels that differ by more than 10% in a channel, out of 480000.
    differing=$(compare -metric AE -fuzz 10% "$work/cpu-$index.png" "$work/cuda-$index.png" null: 2>&1 || true)
    differing=${differing%%.*}
    [[ $differing =~ ^[0-9]+$ ]] || fail "compare gave '$differing'"
    (( differing <= 4800 )) || fail "$options: $differing pixels differ (more than 1%)"
    echo "$options: $differing of 480000 pixels differ by more than 10% ($cudaLine)"
  fi
done

# Frames that all look alike would make the comparison meaningless.
cmp -s "$work/cpu-1.png" "$work/cpu-3.png" && fail "the start-up and all-off frames are equal"
cmp -s "$work/cpu-1.png" "$work/cpu-5.png" && fail "the start-up and points-mode frames are equal"

if (( hasDevice == 0 )); then
  set +e
  TRIVISTA_DEVICE=cuda "$cudaBuild/trivista-render" "$work/demo.ply" --out "$work/forced.png" > "$work/forced.log" 2>&1
  status=$?
  set -e
  (( status == 1 )) || { cat "$work/forced.log"; fail "TRIVISTA_DEVICE=cuda without a device gave status $status"; }
  grep -qx 'TRIVISTA_DEVICE=cuda, but no CUDA driver is installed.' "$work/forced.log" ||
    { cat "$work/forced.log"; fail "TRIVISTA_DEVICE=cuda without a device: no clear message"; }
  [[ ! -e $work/forced.png ]] || fail "a forced run without a device left a frame behind"
  echo "TRIVISTA_DEVICE=cuda without a driver: status 1, 'no CUDA driver is installed'"
fi
echo "CUDA build against CPU-only build: all frames as expected"
