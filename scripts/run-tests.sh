#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs the whole test suite:
# the main build (CUDA where nvcc is found), a CPU-only build, the CPU engines' tests built without
# the machine's own instruction sets, ASan+UBSan, and the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests

jobs=$(nproc)
# build-dir, ctest label filter ("" = all), cmake options...; $targets limits what is built, and
# $exclude (a ctest -E pattern) leaves out tests of what is not built.
configure_and_test() {
  local dir=$1 labels=$2; shift 2
  local started=$SECONDS
  mkdir -p "$dir"
  cmake -S . -B "$dir" "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; return 1; }
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
  local filter=()
  [[ -n "$labels" ]] && filter+=(-L "$labels")
  [[ -n "${exclude:-}" ]] && filter+=(-E "$exclude")
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "${filter[@]}"
  echo "-- $dir: $((SECONDS - started)) s"
}

echo "== main build"
configure_and_test build "" -DTRIVISTA_CUDA=AUTO
echo "== CPU-only build, and its frames against the CUDA build's"
configure_and_test build-cpu "unit|cuda" -DTRIVISTA_CUDA=OFF -DTRIVISTA_BENCH=OFF \
  -DTRIVISTA_CUDA_BUILD_DIR="$PWD/build"
echo "== CPU engines without the machine's instruction sets (the scalar twins of the SIMD paths)"
# Only the CPU and device test programs are built: the other programs' placeholders and the
# install check (it installs the two programs) are left out.
targets="test_cpu test_device" exclude='_NOT_BUILT$|^install_rule$' \
  configure_and_test build-scalar "unit" -DTRIVISTA_NATIVE=OFF -DTRIVISTA_CUDA=OFF -DTRIVISTA_BENCH=OFF
echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
# clang at -O1 keeps the build of the inlined kernels short under the sanitizers.
configure_and_test build-asan "unit" -DTRIVISTA_SANITIZE=ON -DTRIVISTA_CUDA=OFF -DTRIVISTA_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g"
echo "== fuzzers"
targets="fuzz_ply fuzz_tri fuzz_ra2 fuzz_3ds fuzz_stl fuzz_obj fuzz_gltf fuzz_bvh fuzz_frame fuzz_texture" configure_and_test build-fuzz "fuzz" -DTRIVISTA_FUZZ=ON -DTRIVISTA_CUDA=OFF -DTRIVISTA_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "All test configurations passed."
