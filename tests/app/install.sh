#!/usr/bin/env bash
# cmake --install puts both programs into <prefix>/bin, where they run.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix/install.log"
for program in trivista trivista-render; do
    [[ -x $prefix/bin/$program ]] || { echo "FAIL: $program not installed: $(cat "$prefix/install.log")"; exit 1; }
    [[ $("$prefix/bin/$program" --version | head -n 1) == "Trivista 2.x" ]] || { echo "FAIL: installed $program does not run"; exit 1; }
done
echo "PASS: trivista and trivista-render installed into $prefix/bin"
