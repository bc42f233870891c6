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

}  // namespace quenz_brolt::cli
