#!/usr/bin/env bash
# Start-up cost: `quenz-brolt --version` against /bin/true in one hyperfine
# run; prints both medians and their ratio.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=${1:-$here/build/bin/quenz-brolt}
runs=${RUNS:-1000}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
hyperfine -N --warmup 100 --runs "$runs" --export-json "$out" \
  '/bin/true' "$binary --version" >/dev/null
medians=($(grep -o '"median": [0-9.e+-]*' "$out" | awk '{print $2}'))
awk -v t="${medians[0]}" -v q="${medians[1]}" 'BEGIN {
  printf "/bin/true            median %.3f ms\n", t * 1000
  printf "quenz-brolt --version median %.3f ms\n", q * 1000
  printf "ratio %.2f\n", q / t
}'
