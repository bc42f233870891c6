// Commands of the library check: check-artifactory.
#pragma once

#include "cli/command_table.hpp"

namespace quenz_brolt::cli {

// check-artifactory LIBRARY [--url URL] [--repos LIST] [--debug] [--log-level L]:
// the message on stdout, the result code (0-4) as the exit status.
void mount_check_artifactory(CLI::App& command, RunState& state);

}  // namespace quenz_brolt::cli
