#!/usr/bin/env bash
# The program must load no shared library but libc at start-up.
set -euo pipefail
binary=$1
libs=$(ldd "$binary" | awk '{print $1}')
extra=$(printf '%s\n' "$libs" | grep -v -E '^(linux-vdso\.so\.1|libc\.so\.6|/lib64/ld-linux-x86-64\.so\.2|/lib/ld-linux-aarch64\.so\.1)$' || true)
if [[ -n "$extra" ]]; then
  echo "unexpected shared libraries:" >&2
  printf '%s\n' "$extra" >&2
  exit 1
fi
