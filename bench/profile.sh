#!/usr/bin/env bash
# The load-independent profile of one stage answer in the small repository
# of bench/stage.sh, on both roads (`specify --stage=1 --json` and the text
# road `specify --stage=1`), beside /bin/true and `--version`:
#   - system calls by kind (strace -c -f) and the child processes started;
#   - readlink calls, the path resolutions they make (one run of readlink
#     from the first folder down) and the paths resolved, the files opened
#     and how often (strace -f);
#   - instructions of the whole process and its top inclusive costs
#     (callgrind; with the split-off debug information beside the program
#     when there is one);
#   - page faults (perf stat, software event).
# Counts do not depend on the machine's load; quote them beside the timings
# of bench/stage.sh. Needs strace, valgrind and perf (scripts/bootstrap).
#
#   bench/profile.sh [program]      TOP=<n> inclusive costs shown (default 25)
#                                   STAGE=<n> the stage asked for (default 1;
#                                   specify 1 to 3 come before the feature, so
#                                   4 shows the roads with the feature folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/bench/stage_repository.sh"
binary=${1:-$here/build/bin/quenz-brolt}
top=${TOP:-25}
stage=${STAGE:-1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export XDG_CACHE_HOME=$tmp/cache

install_program "$binary" "$here/tests/data/stages" "$tmp/prefix"
program=$tmp/prefix/bin/quenz-brolt
repo=$tmp/small
make_repository "$repo"
sleep 2  # folders changed within two seconds of a read are read again
cd "$repo"
state=specs/001-auth/.state/state.json
cp "$state" "$tmp/state.json"
"$program" specify --stage="$stage" --json >/dev/null
"$program" specify --stage="$stage" >/dev/null
cp "$tmp/state.json" "$state"

# What one run's trace shows: readlink runs, files opened, stats, children.
summarize() {
  python3 - "$1" <<'PY'
import collections, re, sys
lines = [re.sub(r'^(\[pid +\d+\] |\d+ +)', '', l) for l in open(sys.argv[1]).read().splitlines()]
readlinks = [l for l in lines if l.startswith('readlink(')]
runs, current, last = [], None, None
for l in lines:
    m = re.match(r'readlink\("([^"]*)"', l)
    if m and not m.group(1).startswith('/proc/'):
        path = m.group(1)
        if current is None or path.count('/') == 1 or not path.startswith(last + '/'):
            current = [path]
            runs.append(current)
        else:
            current.append(path)
        last = path
    else:
        current, last = None, None
print(f"  readlink calls {len(readlinks)}, path resolutions {len(runs)}")
for path, n in collections.Counter(r[-1] for r in runs).most_common():
    print(f"    {n:3d} x {path}")
opened = collections.Counter()
for l in lines:
    m = re.match(r'openat\([^,]*, "([^"]*)", ([A-Z_|]*)', l)
    if m and 'O_DIRECTORY' not in m.group(2):
        opened[m.group(1)] += 1
print(f"  files opened {sum(opened.values())}")
for path, n in opened.most_common():
    print(f"    {n:3d} x {path}")
stats = collections.Counter(m.group(1) for l in lines if (m := re.match(r'newfstatat\(AT_FDCWD, "([^"]*)"', l)))
print(f"  stats by path {sum(stats.values())}, the most repeated:")
for path, n in stats.most_common(6):
    print(f"    {n:3d} x {path}")
children = [l for l in lines if l.startswith('execve(')][1:]
print(f"  child processes {len(children)}")
PY
}

# name, then the command
road() {
  local name=$1
  shift
  echo "== $name: $*"
  strace -c -f -o "$tmp/count.txt" "$@" >/dev/null
  cp "$tmp/state.json" "$state"
  awk '/total$/ {print "  system calls " $(NF-2) ", failed " $(NF-1)}' "$tmp/count.txt"
  strace -f -o "$tmp/trace.txt" -e trace=readlink,openat,newfstatat,execve "$@" >/dev/null
  cp "$tmp/state.json" "$state"
  summarize "$tmp/trace.txt"
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$@" >/dev/null 2>"$tmp/cg.log"
  cp "$tmp/state.json" "$state"
  grep -o 'Collected : [0-9]*' "$tmp/cg.log" | awk '{print "  instructions " $3}'
  perf stat -x, -r 20 -e page-faults "$@" 2>"$tmp/pf.txt" >/dev/null
  cp "$tmp/state.json" "$state"
  awk -F, '/page-faults/ {print "  page faults " $1}' "$tmp/pf.txt"
  if [[ $name == *road* ]]; then
    echo "  top inclusive costs (instructions, function):"
    callgrind_annotate --inclusive=yes "$tmp/cg.out" 2>/dev/null |
      sed -n '/file:function/,$p' | grep -E 'quenz_brolt::|CLI::|yaml_|pcre2_|malloc|free|json' |
      grep -vE 'libc_start|below main' | head -n "$top" |
      sed -E 's/\[[^]]*\]$//; s#[^ ]*/src/##; s/quenz_brolt:://g; s/std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >/std::string/g; s/nlohmann::json_abi_v3_11_2::basic_json<[^>]*>[^ ,)]*/Json/g' |
      cut -c1-160 | sed 's/^/    /' || true  # head ends the pipe early
  fi
}

road "/bin/true" /bin/true
road "--version" "$program" --version
road "JSON road" "$program" specify --stage="$stage" --json
road "text road" "$program" specify --stage="$stage"
