#!/usr/bin/env bash
# One stage answer, `quenz-brolt specify --stage=1 --json`, in a small
# repository with a feature state, guidelines and the indexer mode cache,
# against /bin/true in one hyperfine run; prints both medians and the ratio.
# The program runs installed beside the test fixture's prompt tree.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=${1:-$here/build/bin/quenz-brolt}
runs=${RUNS:-1000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/prefix/bin" "$tmp/prefix/share/quenz-brolt"
cp "$binary" "$tmp/prefix/bin/quenz-brolt"
cp -r "$here/tests/data/stages" "$tmp/prefix/share/quenz-brolt/assets"

repo=$tmp/repo
mkdir -p "$repo/memory" "$repo/specs/001-auth/.state" "$repo/.guidelines/base" "$repo/.guidelines/profiles/personal"
git -C "$repo" init -q -b 001-auth
cat > "$repo/memory/config.json" <<'JSON'
{"project": {"guidelineProfile": "personal"},
 "tools": {"vektan": {"mode": "none", "detected_at": "2026-01-02T03:04:05+00:00"}}}
JSON
cat > "$repo/specs/001-auth/.state/state.json" <<'JSON'
{"schema_version": "1.0",
 "feature": {"short_name": "auth", "description": "Users log in", "jira": null},
 "specify": {"status": "in_progress", "current_stage": "01-initialization"}}
JSON
printf '# Spec\n\nUsers log in.\n' > "$repo/specs/001-auth/spec.md"
printf '[project]\nname = "demo"\n' > "$repo/pyproject.toml"
printf '# Python base\n\nUse type hints.\n' > "$repo/.guidelines/base/python-base.md"
printf '# Personal overrides\n\nShort functions.\n' > "$repo/.guidelines/profiles/personal/python-overrides.md"
printf '# Constitution\n\nTests first.\n' > "$repo/memory/constitution.md"

cd "$repo"
"$tmp/prefix/bin/quenz-brolt" specify --stage=1 --json >"$tmp/answer.json"
grep -q '"loaded_files"' "$tmp/answer.json" || { echo "no guidelines in the answer" >&2; exit 1; }
out=$tmp/hyperfine.json
hyperfine -N --warmup 100 --runs "$runs" --export-json "$out" \
  '/bin/true' "$tmp/prefix/bin/quenz-brolt specify --stage=1 --json" >/dev/null
medians=($(grep -o '"median": [0-9.e+-]*' "$out" | awk '{print $2}'))
awk -v t="${medians[0]}" -v q="${medians[1]}" 'BEGIN {
  printf "/bin/true                           median %.3f ms\n", t * 1000
  printf "quenz-brolt specify --stage=1 --json median %.3f ms\n", q * 1000
  printf "ratio %.2f\n", q / t
}'
