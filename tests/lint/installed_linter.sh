#!/usr/bin/env bash
# The installed fragment_audit lints the installed asset tree, run from a
# folder outside the source and build trees.
set -euo pipefail
cmake=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
DESTDIR="$tmp/stage" "$cmake" --install "$build" --prefix /opt/qb >/dev/null
prefix="$tmp/stage/opt/qb"
linter="$prefix/libexec/quenz-brolt/fragment_audit"
mkdir "$tmp/elsewhere"
cd "$tmp/elsewhere"
out=$("$linter")
first=$(printf '%s\n' "$out" | head -n 1)
if [[ "$first" != "Linting prompts in $prefix/libexec/quenz-brolt/assets..." ]]; then
  printf 'unexpected first line: %s\n' "$first" >&2
  exit 1
fi
# The link leads to the asset tree the program itself uses.
if [[ "$(cd "$prefix/libexec/quenz-brolt/assets" && pwd -P)" != "$(cd "$prefix/share/quenz-brolt/assets" && pwd -P)" ]]; then
  echo "assets beside the linter are not the installed asset tree" >&2
  exit 1
fi
printf '%s\n' "$out" | tail -n 1 | grep -qx "All prompts passed validation."
