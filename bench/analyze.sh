#!/usr/bin/env bash
# One analyze-project call on an analysis in progress (stage 3 answered
# again: the repository and branch checks, the state read and written, the
# fragment rendered) against /bin/true in one hyperfine run; prints both
# medians and their ratio. The program runs installed beside the fixture
# fragments of tests/data/analysis_assets, in a fresh git repository.
#
#   bench/analyze.sh [program]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=${1:-$here/build/bin/quenz-brolt}
runs=${RUNS:-300}
work=$(mktemp -d)
out=$(mktemp)
trap 'rm -rf "$work" "$out"' EXIT

mkdir -p "$work/bin" "$work/share/quenz-brolt" "$work/demo"
cp "$binary" "$work/bin/quenz-brolt"
cp -r "$here/tests/data/analysis_assets" "$work/share/quenz-brolt/assets"
cd "$work/demo"
git init -q -b main .
git -c user.name=bench -c user.email=bench@example.invalid commit -q --allow-empty -m init
unset TALLWEN_ANALYSIS_BRANCH
"$work/bin/quenz-brolt" analyze-project >/dev/null 2>&1

hyperfine -N --warmup 20 --runs "$runs" --export-json "$out" \
  '/bin/true' "$work/bin/quenz-brolt analyze-project --stage=3" >/dev/null 2>&1
medians=($(grep -o '"median": [0-9.e+-]*' "$out" | awk '{print $2}'))
awk -v t="${medians[0]}" -v q="${medians[1]}" 'BEGIN {
  printf "/bin/true                         median %.3f ms\n", t * 1000
  printf "quenz-brolt analyze-project --stage=3 median %.3f ms\n", q * 1000
  printf "ratio %.2f\n", q / t
}'
