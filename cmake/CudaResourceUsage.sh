#!/usr/bin/env bash
# Compiler launcher for nvcc: runs the compile given after the report directory, keeps ptxas's
# resource-usage lines in <dir>/<object file name>.txt and passes every other line through.
set -uo pipefail
dir=$1; shift
object=unnamed; previous=
for arg in "$@"; do
  [[ $previous == -o ]] && object=$arg
  previous=$arg
done
mkdir -p "$dir"
report="$dir/$(basename "$object").txt"
"$@" 2> "$report.tmp"
status=$?
grep -v -E '^ptxas info|^ *(Function properties|[0-9]+ bytes stack frame|Compile time)' "$report.tmp" >&2
mv "$report.tmp" "$report"
exit $status
