#!/usr/bin/env bash
# Runs every benchmark built from bench/ once, briefly, so that one that crashes or stops with an
# error cannot go unnoticed. Figures are not judged here: a shared machine makes them noise.
set -euo pipefail
dir=$1
status=0
for src in bench/*.cpp; do
  name=$(basename "$src" .cpp)
  exe="$dir/bench_$name"
  [ -x "$exe" ] || { echo "bench-smoke: $exe was not built"; status=1; continue; }
  out="$dir/bench_$name.smoke.json"
  echo "bench-smoke: $name"
  # A benchmark's own MinTime or Iterations wins over the short default given here.
  if ! "$exe" --benchmark_min_time=0.01 --benchmark_out="$out" --benchmark_out_format=json \
       >"$dir/bench_$name.smoke.log" 2>&1; then
    tail -n 40 "$dir/bench_$name.smoke.log"
    echo "bench-smoke: $name did not finish"
    status=1
  elif grep -q '"error_occurred": true' "$out"; then
    grep -A1 '"error_occurred": true' "$out" | grep '"error_message"' || true
    echo "bench-smoke: $name stopped with an error"
    status=1
  fi
done
exit $status
