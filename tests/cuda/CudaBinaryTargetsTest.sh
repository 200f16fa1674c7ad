#!/usr/bin/env bash
# Reads the machine code (ELF) and PTX targets of every CUDA kernel in a binary with cuobjdump and
# checks that
# - each kernel carries machine code for each architecture the build asked for;
# - a GPU of each given compute capability can run each kernel: machine code of the same major
#   version and a minor version at most its own, or PTX of at most its capability (which the
#   driver compiles);
# - the binary holds the expected number of kernels.
# Prints, for each capability, what its GPU runs.
# Usage: CudaBinaryTargetsTest.sh <cuobjdump> <binary> <kernels> <machine-code architectures,
#        e.g. "sm_75 sm_80"> <capabilities, e.g. "75 86 100 110">
set -euo pipefail
cuobjdump=$1 binary=$2 kernels=$3 architectures=$4 capabilities=$5

# One line per kernel and target: "elf 75 <name>" or "ptx 75 <name>".
targets=$({
  "$cuobjdump" -symbols "$binary" | awk '
    /^arch = sm_/ { arch = substr($3, 4) }
    /STO_ENTRY/ { print "elf", arch, $NF }'
  "$cuobjdump" -ptx "$binary" | awk '
    /^Fatbin / { ptx = ($2 == "ptx") }
    ptx && /^arch = sm_/ { arch = substr($3, 4) }
    ptx && /\.entry / { name = $0; sub(/.*\.entry /, "", name); sub(/\(.*/, "", name); print "ptx", arch, name }'
} | sort -u)

failed=0
names=$(awk '{print $3}' <<< "$targets" | sort -u)
count=$(grep -c . <<< "$names" || true)
if (( count != kernels )); then
  echo "FAIL: $count kernels in $binary, expected $kernels"
  failed=1
fi

for arch in $architectures; do
  number=${arch#sm_}
  missing=$(awk -v a="$number" '$1 == "elf" && $2 == a {print $3}' <<< "$targets" | sort -u |
            comm -13 - <(echo "$names") | wc -l)
  if (( missing > 0 )); then
    echo "FAIL: $missing kernels have no machine code for $arch"
    failed=1
  fi
done

# What a GPU of capability cc runs for one kernel: the newest fitting machine code, else the
# newest fitting PTX, else nothing.
runs() {
  local cc=$1 name=$2
  awk -v cc="$cc" -v n="$name" '
    $3 != n { next }
    $1 == "elf" && int($2 / 10) == int(cc / 10) && $2 <= cc && $2 > elf { elf = $2 }
    $1 == "ptx" && $2 <= cc && $2 > ptx { ptx = $2 }
    END {
      if (elf) print "machine code sm_" elf
      else if (ptx) print "PTX compute_" ptx " (compiled by the driver)"
      else print "nothing"
    }' <<< "$targets"
}

for cc in $capabilities; do
  what=$(while read -r name; do runs "$cc" "$name"; done <<< "$names" | sort | uniq -c |
         awk '{ $1 = $1 " kernels:"; print }' | paste -sd ';' -)
  verdict=""
  if grep -q "nothing" <<< "$what"; then verdict=" FAIL"; failed=1; fi
  printf "capability %d.%d: %s%s\n" $((cc / 10)) $((cc % 10)) "$what" "$verdict"
done
exit $failed
