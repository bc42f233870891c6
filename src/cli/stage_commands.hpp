// The staged workflow commands (one per workflow id) and the stage-status
// commands update-stage and list-stages.
#pragma once

#include "cli/command_table.hpp"

namespace quenz_brolt::cli {

// Mounts the options of a staged workflow command; the workflow id is the
// sub-command's name.
void mount_staged_workflow(CLI::App& command, RunState& state);
void mount_update_stage(CLI::App& command, RunState& state);
void mount_list_stages(CLI::App& command, RunState& state);

}  // namespace quenz_brolt::cli
