#!/usr/bin/env bash
# An installed program finds its asset tree under the install prefix, run
# from a folder outside the source and build trees.
set -euo pipefail
cmake=$1
build=$2
probe=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
# The probe links the same asset locator as quenz-brolt; it is installed beside it.
cp "$probe" "$tmp/prefix/bin/"
mkdir "$tmp/elsewhere"
cd "$tmp/elsewhere"
"$tmp/prefix/bin/quenz-brolt" --version >/dev/null
base=$("$tmp/prefix/bin/$(basename "$probe")")
expected=$(cd "$tmp/prefix/share/quenz-brolt/assets" && pwd -P)
if [[ "$base" != "$expected" ]]; then
  echo "assets base is $base, expected $expected" >&2
  exit 1
fi
if [[ ! -f "$base/README.md" ]]; then
  echo "no installed asset under $base" >&2
  exit 1
fi
