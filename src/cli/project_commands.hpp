// Commands over a whole project folder: the file manifest.
#pragma once

#include "cli/command_table.hpp"

namespace quenz_brolt::cli {

// enumerate-project [PATH] [--output FILE] [--max-file-size BYTES] [--quiet]
void mount_enumerate_project(CLI::App& command, RunState& state);

}  // namespace quenz_brolt::cli
