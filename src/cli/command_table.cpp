#include "cli/command_table.hpp"

#include "cli/project_commands.hpp"

#include <CLI/CLI.hpp>

namespace quenz_brolt::cli {

std::span<const Command> command_table() {
  // Commands register here, in the order --help lists them.
  static const Command COMMANDS[] = {
      {"enumerate-project", "List a project's files with sizes and categories (JSON manifest)", mount_enumerate_project},
      {nullptr, nullptr, nullptr},
  };
  return std::span<const Command>(COMMANDS, sizeof COMMANDS / sizeof COMMANDS[0] - 1);
}

}  // namespace quenz_brolt::cli
