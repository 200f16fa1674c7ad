#!/usr/bin/env bash
# Checks ptxas's resource-usage reports of the CUDA kernels (kept at compile time by
# src/CudaResourceUsage.sh): every expected kernel is compiled for every expected architecture,
# uses at most the register limit, and spills at most a little local memory: its stack frame (the
# traversal stack plus the spill slots) stays within the given bytes. Prints the figures, with the
# bytes of spill store and load instructions.
# Usage: CudaResourceUsageTest.sh <report dir> <kernels per architecture> <architectures, e.g.
#        "sm_75 sm_80"; empty: those reported> <max registers> <max stack frame bytes>
set -euo pipefail
dir=$1 kernels=$2 architectures=$3 maxRegisters=$4 maxStackFrame=$5

shopt -s nullglob
reports=("$dir"/*.txt)
if [[ ${#reports[@]} -eq 0 ]]; then
  echo "no resource-usage reports in $dir"
  exit 1
fi

demangle=cat
command -v c++filt > /dev/null && demangle=c++filt

# One line per kernel and architecture: arch registers stack spill-stores spill-loads name.
table=$(cat "${reports[@]}" | awk '
  /Compiling entry function/ {
    split($0, q, "\047"); name = q[2]; arch = q[4]; next
  }
  /bytes stack frame/ && name != "" {
    stack = $1; stores = $5; loads = $9; next
  }
  /Used [0-9]+ registers/ && name != "" {
    for (i = 1; i <= NF; i++) if ($i == "Used") regs = $(i + 1)
    print arch, regs, stack, stores, loads, name
    name = ""
  }')

failed=0
printf "%-7s %4s %6s %7s %7s  %s\n" arch regs stack spillSt spillLd kernel
printf "%-7s %4s %6s %7s %7s\n" "" "" bytes bytes bytes
while read -r arch regs stack stores loads name; do
  pretty=$(echo "$name" | $demangle)
  verdict=""
  if (( regs > maxRegisters )); then verdict+=" TOO MANY REGISTERS"; fi
  if (( stack > maxStackFrame )); then verdict+=" SPILLS TOO MUCH LOCAL MEMORY"; fi
  [[ -n $verdict ]] && failed=1
  printf "%-7s %4d %6d %7d %7d  %s%s\n" "$arch" "$regs" "$stack" "$stores" "$loads" "$pretty" "$verdict"
done <<< "$table"

[[ -n $architectures ]] || architectures=$(awk '{print $1}' <<< "$table" | sort -u)
for arch in $architectures; do
  count=$(awk -v a="$arch" '$1 == a' <<< "$table" | awk '{print $6}' | sort -u | wc -l)
  if (( count != kernels )); then
    echo "$arch: $count kernels in the reports, expected $kernels"
    failed=1
  fi
done
echo "limits: $maxRegisters registers, a stack frame of $maxStackFrame bytes"
awk '{ if ($4 > s) { s = $4; sa = $1 } if ($5 > l) { l = $5; la = $1 } }
     END { printf "largest spill stores: %d bytes (%s), spill loads: %d bytes (%s)\n", s, sa, l, la }' <<< "$table"
exit $failed
