#!/usr/bin/env bash
# Counts instructions (callgrind: repeatable on a noisy machine) for the pairs
# the timed benchmarks compare, and prints their ratios.
# Usage: bench/instructions.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
out=$(mktemp -d)
valgrind --tool=callgrind --callgrind-out-file="$out/cg" "$build/out/vemcth_instructions" >/dev/null 2>&1
declare -A count
for dump in "$out"/cg*; do
  name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
  total=$(sed -n 's/^summary: //p' "$dump")
  [ -n "$name" ] && count[$name]=$total
done
rm -rf "$out"
ratio() {  # label measured limit scale goal
  awk -v label="$1" -v m="${count[$2]}" -v l="${count[$3]}" -v s="$4" -v g="$5" \
    'BEGIN { r = m / l * s; if (g == "-") printf "%-52s %9.2f %6s\n", label, r, g;
            else printf "%-52s %9.2f %6.2f%s\n", label, r, g, (r <= g ? "" : "  MISSED") }'
}
printf "%-52s %9s %6s\n" "instructions, ratio" "value" "goal"
goals=(1.6 1.4 1.5 1.4)
index=0
for shape in one_key_matches ten_keys_tenth_matches ten_keys_none_default twenty_leaves; do
  ratio "per row, wrapped / limit, $shape" "PerRow/$shape/wrapped" "PerRow/$shape/limit" 1 1.3
  ratio "per row over a trivial host, $shape" "PerRow/$shape/trivial_wrapped" "PerRow/$shape/trivial_limit" 1 \
    "${goals[$index]}"
  index=$((index + 1))
done
for n in 1000 10000 100000; do
  ratio "load / expat alone, $n situations" "Load/module/$n" "Load/expat_only/$n" 1 1.5
done
ratio "load per situation, 100000 / 1000" "Load/module/100000" "Load/module/1000" 0.01 1.3
ratio "lookup, 100000 / 1000 situations (log n: 1.67)" "Lookup/100000" "Lookup/1000" 1 1.67
ratio "first lookup sorts: per situation, 100000 / 1000" "Sort/100000" "Sort/1000" 0.01 -
