#!/bin/sh
# Runs one SDK client script against the built program:
#   run_client.sh SCRIPT PROGRAM FAKES_DIR
# Skips (status 77) only when node is missing; the SDK packages must have
# been installed beside the script by scripts/bootstrap.
script=$1
program=$2
fakes=$3
if ! command -v node >/dev/null 2>&1; then
  echo "node not found: skipped"
  exit 77
fi
dir=$(dirname "$script")
for pkg in sdk client; do
  if [ ! -d "$dir/node_modules/@modelcontextprotocol/$pkg" ]; then
    echo "@modelcontextprotocol/$pkg is not installed in $dir: run scripts/bootstrap" >&2
    exit 1
  fi
done
QB_PROGRAM=$program QB_FAKES_DIR=$fakes exec node "$script"
