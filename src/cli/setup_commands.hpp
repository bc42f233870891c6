// The setup commands: init.
#pragma once

#include "cli/command_table.hpp"

namespace quenz_brolt::cli {

void mount_init(CLI::App& command, RunState& state);

}  // namespace quenz_brolt::cli
