#!/usr/bin/env bash
# Writes cmake/hot_text.ld, the linker script that places the functions a
# short run executes at the start of the program's text. The kernel maps code
# in 64 KiB windows, one page fault each; scattered over the whole text, one
# stage answer touches most of its windows, grouped only a few.
#
# The functions are those callgrind sees in the runs agents make most: stage
# answers on both roads (the test fixture's prompts and the shipped ones, a
# stage before the feature and one inside it) and a hook after an edit.
# Names that no longer exist match nothing and cost nothing; regenerate after
# larger changes, when bench/profile.sh shows the page faults rising:
#
#   bench/hot_text.sh [program]     (the program of a RelWithDebInfo build,
#                                    with its .debug file beside it)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/stage_repository.sh"
binary=${1:-$here/build/bin/quenz-brolt}
symbols=$binary
[[ -f "$binary.debug" ]] && symbols=$binary.debug
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME=$tmp/cache

profile() {  # assets, then the arguments of one run (stdin from $event)
  local assets=$1
  shift
  install_program "$binary" "$assets" "$tmp/prefix"
  local n
  n=$(find "$tmp" -maxdepth 1 -name 'cg.*' | wc -l)
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$tmp/cg.$n" \
    "$tmp/prefix/bin/quenz-brolt" "$@" <"$tmp/event.json" >/dev/null 2>"$tmp/valgrind.log" || true
}

repo=$tmp/repo
make_repository "$repo"
printf '{"hook_event_name": "PostToolUse", "tool_name": "Write", "cwd": "%s", "tool_input": {"file_path": "%s/specs/001-auth/spec.md", "content": "# Spec\\n"}}' \
  "$repo" "$repo" >"$tmp/event.json"
sleep 2  # folders changed within two seconds of a read are read again
cd "$repo"
state=specs/001-auth/.state/state.json
cp "$state" "$tmp/state.json"
for assets in "$here/tests/data/stages" "$here/assets"; do
  for run in "specify --stage=1 --json" "specify --stage=1" "specify --stage=4 --json" "specify --stage=4"; do
    # shellcheck disable=SC2086
    profile "$assets" $run
    cp "$tmp/state.json" "$state"
  done
done
profile "$here/assets" hooks remind-state

python3 - "$symbols" "$here/cmake/hot_text.ld" "$tmp"/cg.* <<'PY'
import re, subprocess, sys
symbols, out, profiles = sys.argv[1], sys.argv[2], sys.argv[3:]
seen = set()
for p in profiles:
    for line in open(p, errors="replace"):
        m = re.match(r"^c?fn=\(\d+\) (\S+)$", line.strip())
        if m:
            seen.add(m.group(1))
defined = set()
nm = subprocess.run(["nm", "--defined-only", symbols], capture_output=True, text=True, check=True).stdout
for line in nm.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[1] in "tTwW":
        defined.add(parts[2])
hot = set(n for n in seen & defined if not n.startswith("_GLOBAL__sub_I"))
# A complete-object constructor or destructor (C1, D1) is an alias of the
# base-object one (C2, D2), whose name the section carries.
hot |= {re.sub(r"([CD])1E", r"\g<1>2E", n, count=1) for n in hot}
hot = sorted(hot)
with open(out, "w") as f:
    f.write("/* The functions short runs execute, first in the text (bench/hot_text.sh). */\n")
    f.write("SECTIONS\n{\n  .text.qb_hot :\n  {\n")
    for n in hot:
        f.write(f"    *(.text.{n})\n")
    f.write("  }\n}\nINSERT BEFORE .text;\n")
print(f"{len(hot)} functions in {out}")
PY
