#!/usr/bin/env bash
# One stage answer, `quenz-brolt specify --stage=1 --json`, in a small
# repository (ten files: a feature state, guidelines, the indexer mode cache)
# and in the same repository with a generated tree of 100,000 more files and
# no .NET project, each against /bin/true; then the same answer in the large
# repository with its root as the feature folder (`--feature=./`, a feature
# state in the root's .state folder), whose documents are every Markdown
# file of the tree; prints the medians and ratios.
# hyperfine starts every command in its own working folder, and the program
# finds its repository from there, so each repository has its run; the runs
# follow each other with the same settings. Any launcher that changes the
# folder costs about as much as /bin/true itself. Each repository is warmed
# with one call first (the first call in a repository reads the whole tree).
# The program runs installed beside the test fixture's prompt tree, with its
# cache folder in the temporary folder.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/stage_repository.sh"
binary=${1:-$here/build/bin/quenz-brolt}
runs=${RUNS:-1000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME=$tmp/cache

install_program "$binary" "$here/tests/data/stages" "$tmp/prefix"
program=$tmp/prefix/bin/quenz-brolt
command="$program specify --stage=1 --json"
root_command="$command --feature=./"

small=$tmp/small
large=$tmp/large
make_repository "$small"
make_repository "$large"
# 100,000 files in 1,000 folders of 100 (10 x 10 x 10 below lib/), as hard
# links of one empty file per top folder.
python3 - "$large/lib" <<'PY'
import os, sys
base = sys.argv[1]
for a in range(10):
    seed = os.path.join(base, f"m{a}", "seed.py")
    os.makedirs(os.path.dirname(seed))
    open(seed, "w").close()
    for b in range(10):
        for c in range(10):
            folder = os.path.join(base, f"m{a}", f"p{b}", f"q{c}")
            os.makedirs(folder)
            for i in range(100):
                os.link(seed, os.path.join(folder, f"f{i:02}.py"))
    os.unlink(seed)
PY
mkdir -p "$large/.state"
cp "$large/specs/001-auth/.state/state.json" "$large/.state/state.json"
count=$(find "$large" -type f -not -path '*/.git/*' | wc -l)
[ "$count" -ge 100000 ] || { echo "generated only $count files" >&2; exit 1; }

# Folders changed within two seconds of a read are read again by the next call.
sleep 2
for repo in "$small" "$large"; do
  (cd "$repo" && $command >"$tmp/answer.json")
  grep -q '"loaded_files"' "$tmp/answer.json" || { echo "no guidelines in the answer in $repo" >&2; exit 1; }
done
(cd "$large" && $root_command >"$tmp/answer.json")
grep -q "\"$large/README.md\"" "$tmp/answer.json" || { echo "the root's documents are not in the answer" >&2; exit 1; }

median() { grep -o '"median": [0-9.e+-]*' "$1" | awk '{print $2}' | sed -n "${2}p"; }
# name, repository, command
timed() {
  (cd "$2" && hyperfine -N --warmup 100 --runs "$runs" --export-json "$tmp/$1.json" '/bin/true' "$3" >/dev/null)
}
timed small "$small" "$command"
timed large "$large" "$command"
timed root "$large" "$root_command"
awk -v ts="$(median "$tmp/small.json" 1)" -v s="$(median "$tmp/small.json" 2)" \
    -v tl="$(median "$tmp/large.json" 1)" -v l="$(median "$tmp/large.json" 2)" \
    -v tr="$(median "$tmp/root.json" 1)" -v r="$(median "$tmp/root.json" 2)" -v n="$count" 'BEGIN {
  printf "/bin/true (beside the small repository)  median %.3f ms\n", ts * 1000
  printf "specify --stage=1 --json, 10 files       median %.3f ms  ratio to /bin/true %.2f\n", s * 1000, s / ts
  printf "/bin/true (beside the large repository)  median %.3f ms\n", tl * 1000
  printf "specify --stage=1 --json, %d files   median %.3f ms  ratio to /bin/true %.2f\n", n, l * 1000, l / tl
  printf "/bin/true (beside the root run)          median %.3f ms\n", tr * 1000
  printf "the same with the root as feature folder median %.3f ms  ratio to /bin/true %.2f\n", r * 1000, r / tr
  printf "large to small %.2f, root feature to small %.2f, root feature to large %.2f\n", l / s, r / s, r / l
}'
