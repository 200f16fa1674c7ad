#!/usr/bin/env bash
# The CUDA build on a machine whose NVIDIA driver is too old for its CUDA runtime (a stand-in
# libcuda.so.1 that reports CUDA 12.8): the CPU renders and a warning names the old driver;
# forcing TRIVISTA_DEVICE=cuda ends with that reason and status 1.
# Usage: CudaOldDriverTest.sh <CUDA build dir> <directory of the stand-in libcuda.so.1>
#        <the build's CUDA version, e.g. 13.0>
set -euo pipefail
build=$1 driver=$2 cudaVersion=$3
fail() { echo "FAIL: $*"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/make-demo-scene" "$work/demo.ply" > /dev/null
reason="the NVIDIA driver is too old: it supports CUDA 12.8, this build needs a driver for CUDA $cudaVersion or newer (cudaErrorInsufficientDriver)"

env -u TRIVISTA_DEVICE LD_LIBRARY_PATH="$driver" "$build/trivista-render" "$work/demo.ply" \
    --out "$work/frame.png" > "$work/out.log" 2> "$work/err.log" ||
  { cat "$work/out.log" "$work/err.log"; fail "trivista-render failed with the old driver"; }
grep -q '^Rendering device: CPU' "$work/out.log" || { cat "$work/out.log"; fail "the CPU does not render"; }
grep -qxF "The CPU renders: $reason." "$work/err.log" || { cat "$work/err.log"; fail "no warning naming the old driver"; }
[[ -s $work/frame.png ]] || fail "no frame"

set +e
TRIVISTA_DEVICE=cuda LD_LIBRARY_PATH="$driver" "$build/trivista-render" "$work/demo.ply" \
    --out "$work/forced.png" > "$work/forced.log" 2>&1
status=$?
set -e
(( status == 1 )) || { cat "$work/forced.log"; fail "TRIVISTA_DEVICE=cuda with the old driver gave status $status"; }
grep -qxF "TRIVISTA_DEVICE=cuda, but $reason." "$work/forced.log" ||
  { cat "$work/forced.log"; fail "TRIVISTA_DEVICE=cuda with the old driver: no clear message"; }
echo "old driver: the CPU renders with the warning; forced CUDA ends with status 1 and the reason"
