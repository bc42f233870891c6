// Commands of the whole-repository analysis: analyze-project and the
// discovery scans over the code index.
#pragma once

#include "cli/command_table.hpp"

namespace quenz_brolt::cli {

// analyze-project [--stage N] [--chunk N] [--path P] [--scope A|B] [--context T]
//   [--concern-type T] [--current-impl T] [--target-impl T] [--verify] [--text]
void mount_analyze_project(CLI::App& command, RunState& state);

// <scan> [--path P] [--analysis-dir DIR] [--mode cli|mcp|auto]: one scan,
// its result dictionary as JSON on standard output.
void mount_vektan_scan(CLI::App& command, RunState& state);
void mount_category_scan(CLI::App& command, RunState& state);
void mount_category_patterns(CLI::App& command, RunState& state);
// deep-dive-scan also takes --files and --fqns (repeated or comma-separated).
void mount_deep_dive_scan(CLI::App& command, RunState& state);
void mount_config_scan(CLI::App& command, RunState& state);
void mount_test_scan(CLI::App& command, RunState& state);
void mount_quality_scan(CLI::App& command, RunState& state);
// enumerate-index [--path P]: the index's files and type names through the daemon.
void mount_enumerate_index(CLI::App& command, RunState& state);

}  // namespace quenz_brolt::cli
