#!/usr/bin/env bash
# Regenerates every table that is generated from a data file in tools/.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
for g in tools/gen_*.py; do
  python3 "$g"
done
