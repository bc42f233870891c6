#include "cli/command_table.hpp"

#include "cli/setup_commands.hpp"
#include "cli/library_commands.hpp"
#include "cli/server_commands.hpp"

#include <CLI/CLI.hpp>

namespace quenz_brolt::cli {

std::span<const Command> command_table() {
  // Commands register here, in the order --help lists them.
  static const Command COMMANDS[] = {
      {"init", "Prepare a repository for a coding agent", mount_init},
      {"check-artifactory", "Check whether a library is available in Artifactory", mount_check_artifactory},
      {"mcp", "Serve the MCP tools over standard input and output", mount_mcp},
      {nullptr, nullptr, nullptr},
  };
  return std::span<const Command>(COMMANDS, sizeof COMMANDS / sizeof COMMANDS[0] - 1);
}

}  // namespace quenz_brolt::cli
