#!/usr/bin/env bash
# Runs every fuzz target in the given build folder; the seconds are shared out between them.
set -euo pipefail
dir=$1; total=${2:-60}
shopt -s nullglob
targets=("$dir"/fuzz_*)
[ ${#targets[@]} -eq 0 ] && { echo "fuzz-smoke: no targets"; exit 0; }
each=$(( total / ${#targets[@]} )); [ "$each" -lt 5 ] && each=5
for t in "${targets[@]}"; do
  name=$(basename "$t"); name=${name#fuzz_}
  corpus="$dir/corpus/$name"; mkdir -p "$corpus"
  seeds=tests/fuzz/corpus/$name
  args=("$corpus"); [ -d "$seeds" ] && args+=("$seeds")
  echo "fuzz-smoke: $name for ${each}s"
  "$t" -max_total_time="$each" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "${args[@]}" 2>"$dir/$name.log" \
    || { tail -n 60 "$dir/$name.log"; exit 1; }
done
