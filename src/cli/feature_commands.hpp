// Project commands: create-feature, constitution, guidelines-workspace.
#pragma once

#include "cli/command_table.hpp"

namespace quenz_brolt::cli {

void mount_create_feature(CLI::App& command, RunState& state);
void mount_constitution(CLI::App& command, RunState& state);
void mount_guidelines_workspace(CLI::App& command, RunState& state);

}  // namespace quenz_brolt::cli
