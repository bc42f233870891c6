#!/usr/bin/env bash
# Hook cost: `quenz-brolt hooks remind-state` after a Write of a feature's
# spec.md, in a project with 50 features in progress, with a 10 KB and a
# 1 MB event on standard input, against `/bin/true` reading the same input;
# one hyperfine run, side by side. Prints the medians and the ratios.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
binary=${1:-$here/build/bin/quenz-brolt}
runs=${RUNS:-500}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 50 features, each with a finished specify and an implement in progress.
for i in $(seq -w 1 50); do
  dir="$work/specs/0$i-feature-$i"
  mkdir -p "$dir/.state"
  : >"$dir/spec.md"
  : >"$dir/plan.md"
  cat >"$dir/.state/state.json" <<EOF
{
  "schema_version": "1.0",
  "feature": {
    "short_name": "feature-$i",
    "description": "Feature number $i of the benchmark project",
    "jira": null,
    "created_at": "2026-01-02T03:04:05+00:00"
  },
  "last_updated": "2026-01-02T03:04:05+00:00",
  "specify": {
    "status": "completed",
    "current_stage": "05-validation",
    "updated_at": "2026-01-02T03:04:05+00:00"
  },
  "implement": {
    "status": "in_progress",
    "current_stage": "02-build",
    "updated_at": "2026-01-02T03:04:05+00:00"
  }
}
EOF
done

# A PostToolUse event of a Write whose content (80-column lines) makes the
# event `size` bytes.
event() {
  python3 - "$work" "$1" >"$2" <<'PY'
import json, sys
work, size = sys.argv[1], int(sys.argv[2])
path = work + "/specs/025-feature-25/spec.md"
def doc(content):
    return json.dumps({"session_id": "abc123", "transcript_path": "/home/dev/.agent/t.jsonl", "cwd": work,
                       "hook_event_name": "PostToolUse", "tool_name": "Write",
                       "tool_input": {"file_path": path, "content": content},
                       "tool_response": {"filePath": path, "success": True}})
line = "x" * 79 + "\n"
n = size - len(doc(""))
content = (line * (n // 81 + 1))[: n]
while len(doc(content)) > size:
    content = content[:-1]
sys.stdout.write(doc(content))
PY
}
event 10240 "$work/event-10k.json"
event 999000 "$work/event-1m.json"

cd "$work"
if [ -z "$("$binary" hooks remind-state <event-10k.json)" ] || [ -z "$("$binary" hooks remind-state <event-1m.json)" ]; then
  echo "remind-state gave no answer; the benchmark would measure the wrong path" >&2
  exit 1
fi

out=$(mktemp)
trap 'rm -rf "$work" "$out"' EXIT
hyperfine --warmup 50 --runs "$runs" --export-json "$out" \
  '/bin/true <event-10k.json' "$binary hooks remind-state <event-10k.json" \
  '/bin/true <event-1m.json' "$binary hooks remind-state <event-1m.json" >/dev/null
medians=($(grep -o '"median": [0-9.e+-]*' "$out" | awk '{print $2}'))
awk -v t10="${medians[0]}" -v q10="${medians[1]}" -v t1m="${medians[2]}" -v q1m="${medians[3]}" 'BEGIN {
  printf "/bin/true, 10 KB event     median %.3f ms\n", t10 * 1000
  printf "remind-state, 10 KB event  median %.3f ms  ratio %.2f (limit 2)\n", q10 * 1000, q10 / t10
  printf "/bin/true, 1 MB event      median %.3f ms\n", t1m * 1000
  printf "remind-state, 1 MB event   median %.3f ms  ratio %.2f (limit 4)\n", q1m * 1000, q1m / t1m
}'
