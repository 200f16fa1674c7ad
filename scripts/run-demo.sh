#!/usr/bin/env bash
# Installs what is missing, builds Trivista, generates the demo scene if needed and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DTRIVISTA_BENCH=OFF > /dev/null
cmake --build build -j "$(nproc)" --target trivista make-demo-scene trivista-render
mkdir -p demo
[[ -f demo/demo.ply ]] || ./build/make-demo-scene demo/demo.ply
exec ./build/trivista demo/demo.ply
