#!/usr/bin/env bash
# One warm quenz_brolt_execute_stage call, whole process: `quenz-brolt mcp`
# reads a file of `initialize`, `notifications/initialized` and N calls
# (`{"skill":"specify","stage":1,"feature_dir":"specs/001-auth"}`, the
# repository of mcp_server_bench, shipped prompts); the cost of one warm call
# is (N=201 minus N=1) / 200, as CPU time (perf stat task-clock, median of
# RUNS runs) and as instructions (callgrind). Prints both and the answer's
# size. Needs perf and valgrind (scripts/bootstrap).
#
#   bench/mcp_warm.sh [program]      RUNS=<n> (default 9)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/stage_repository.sh"
binary=${1:-$here/build/bin/quenz-brolt}
runs=${RUNS:-9}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME=$tmp/cache

install_program "$binary" "$here/assets" "$tmp/prefix"
program=$tmp/prefix/bin/quenz-brolt
repo=$tmp/repo
mkdir -p "$repo/memory" "$repo/specs/001-auth/.state" "$repo/.git"
printf '%s' '{"tools": {"vektan": {"mode": "cli", "detected_at": "2026-01-02T03:04:05+00:00"}}}' >"$repo/memory/config.json"
printf '# Spec\n' >"$repo/specs/001-auth/spec.md"
printf '%s' '{"schema_version": "1.0", "feature": {"short_name": "auth"}, "specify": {"status": "in_progress", "current_stage": "01-initialization"}}' \
  >"$repo/specs/001-auth/.state/state.json"
printf 'ref: refs/heads/feature/001-auth\n' >"$repo/.git/HEAD"

# calls, then the file
session() {
  {
    echo '{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}'
    echo '{"jsonrpc":"2.0","method":"notifications/initialized"}'
    for ((i = 1; i <= $1; i++)); do
      echo '{"jsonrpc":"2.0","id":'"$i"',"method":"tools/call","params":{"name":"quenz_brolt_execute_stage","arguments":{"skill":"specify","stage":1,"feature_dir":"specs/001-auth"}}}'
    done
  } >"$2"
}
session 1 "$tmp/one.jsonl"
session 201 "$tmp/many.jsonl"
# Files changed within two seconds of a read are read again by the next call
# (an installed asset tree is older than that).
sleep 2
cd "$repo"
"$program" mcp <"$tmp/one.jsonl" >"$tmp/answers.jsonl" 2>/dev/null
grep -q '"isError": false' "$tmp/answers.jsonl" || { echo "the call failed" >&2; exit 1; }
size=$(tail -n 1 "$tmp/answers.jsonl" | wc -c)

# file -> median task-clock of single runs, in ms
median_clock() {
  for ((r = 0; r < runs; r++)); do
    perf stat -x, -e task-clock "$program" mcp <"$1" 2>"$tmp/stat.txt" >/dev/null
    awk -F, '/task-clock/ {print $1}' "$tmp/stat.txt"
  done | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}
instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$program" mcp <"$1" >/dev/null 2>"$tmp/cg.log"
  grep -o 'Collected : [0-9]*' "$tmp/cg.log" | awk '{print $3}'
}
one=$(median_clock "$tmp/one.jsonl")
many=$(median_clock "$tmp/many.jsonl")
i_one=$(instructions "$tmp/one.jsonl")
i_many=$(instructions "$tmp/many.jsonl")
awk -v a="$one" -v b="$many" -v ia="$i_one" -v ib="$i_many" -v s="$size" 'BEGIN {
  printf "whole process, 1 call   task-clock median %.3f ms, %d instructions\n", a, ia
  printf "whole process, 201 calls task-clock median %.3f ms, %d instructions\n", b, ib
  printf "one warm call: %.3f ms CPU, %d instructions (answer line %d bytes)\n", (b - a) / 200, (ib - ia) / 200, s
}'
