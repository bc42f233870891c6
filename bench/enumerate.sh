#!/usr/bin/env bash
# Project enumeration on a generated 100k-file git repository:
# `enumerate-project --quiet --output` against the irreducible work (git's
# file list piped into one reader of the first 8 KB of every file), side by
# side in one hyperfine run; prints both medians and their ratio.
#
#   bench/enumerate.sh [program]      ENUM_REPO=<folder> keeps the repository
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=${1:-$here/build/bin/quenz-brolt}
repo=${ENUM_REPO:-$here/build/bench/enumerate-repo}
runs=${RUNS:-10}

# 100 folders x 10 subfolders x 100 files: source, documents, configuration,
# images and a few files holding a zero byte; sizes from 40 bytes to 8 KB.
generate() {
  rm -rf "$repo"
  mkdir -p "$repo"
  (
    cd "$repo"
    git init -q -b main .
    for d in $(seq -w 0 99); do for s in $(seq 0 9); do mkdir -p "src$d/mod$s"; done; done
    awk 'BEGIN {
      split("py js ts md json txt c h png yml", ext, " ")
      line = "let value = compute(input, options); // a line of ordinary source text\n"
      n = 0
      for (d = 0; d < 100; d++) for (s = 0; s < 10; s++) for (f = 0; f < 100; f++) {
        e = ext[(n % 10) + 1]
        path = sprintf("src%02d/mod%d/file%03d.%s", d, s, f, e)
        reps = 1 + (n * 7919) % 110
        body = ""
        for (r = 0; r < reps; r++) body = body line
        if (n % 97 == 0) body = body "\0"
        printf "%s", body > path
        close(path)
        n++
      }
    }'
    printf 'build/\n*.log\n' > .gitignore
    git add -A
    git -c user.name=bench -c user.email=bench@example.invalid commit -qm "generated"
  )
  touch "$repo/.generated"
}

[[ -f "$repo/.generated" ]] || generate
cd "$repo"
files=$(git ls-files | wc -l)
echo "repository: $repo ($files files)"

out=$(mktemp)
manifest=$repo/.quenz-manifest.json
trap 'rm -f "$out" "$manifest"' EXIT
printf '%s\n' "$(basename "$manifest")" >> .git/info/exclude
hyperfine --warmup 2 --runs "$runs" --export-json "$out" \
  -n reference "git ls-files -z | xargs -0 head -c 8192 -q > /dev/null" \
  -n enumerate-project "$binary enumerate-project --quiet --output $manifest" >/dev/null
medians=($(grep -o '"median": [0-9.e+-]*' "$out" | awk '{print $2}'))
awk -v r="${medians[0]}" -v q="${medians[1]}" 'BEGIN {
  printf "reference (git ls-files | head -c 8192) median %.1f ms\n", r * 1000
  printf "enumerate-project --quiet --output    median %.1f ms\n", q * 1000
  printf "ratio %.2f\n", q / r
}'
