// The "hooks" command group: the agent hooks of hooks/session_triggers.
#pragma once

#include "cli/command_table.hpp"

#include <vector>

namespace quenz_brolt::cli {

// Mounts the six hook commands, each with --agent/-a, on the group; the
// group alone prints its help.
void mount_hooks(CLI::App& group, RunState& state);

// Whether the command line runs the hooks group, which always ends with
// status 0 and never dies of a closed standard output.
bool is_hooks_run(const std::vector<char*>& args);
void prepare_hooks_run();

// Runs "hooks <name>" with no option or only --agent/-a and a value, as
// agents run them, without building the parser; false for any other
// command line, which the parser then handles.
bool run_hook_without_parser(int argc, char** argv);

}  // namespace quenz_brolt::cli
