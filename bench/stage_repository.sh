# Sourced by the stage benchmarks: make_repository FOLDER makes the small
# repository of one stage answer (ten files: a feature state on branch
# 001-auth, guidelines, the indexer mode cache); install_program BINARY
# ASSETS PREFIX installs the program in PREFIX beside an asset tree, as it is
# installed for its users (with its debug information, when there is one).
make_repository() {
  local repo=$1
  mkdir -p "$repo/memory" "$repo/specs/001-auth/.state" "$repo/.guidelines/base" \
    "$repo/.guidelines/profiles/personal" "$repo/src"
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
  printf '# Demo\n' > "$repo/README.md"
  printf 'def main():\n    pass\n' > "$repo/src/main.py"
  printf 'def test_main():\n    pass\n' > "$repo/src/test_main.py"
}

install_program() {
  local binary=$1 assets=$2 prefix=$3
  rm -rf "$prefix"
  mkdir -p "$prefix/bin" "$prefix/share/quenz-brolt"
  cp "$binary" "$prefix/bin/quenz-brolt"
  if [[ -f "$binary.debug" ]]; then cp "$binary.debug" "$prefix/bin/"; fi
  cp -r "$assets" "$prefix/share/quenz-brolt/assets"
}
