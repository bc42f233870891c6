#include "cli/command_table.hpp"

#include "cli/feature_commands.hpp"

#include <CLI/CLI.hpp>

namespace quenz_brolt::cli {

std::span<const Command> command_table() {
  // Commands register here, in the order --help lists them.
  static const Command COMMANDS[] = {
      {"create-feature", "Create a feature: number, branch, folder and state", mount_create_feature},
      {"constitution", "Run a stage of the constitution workflow", mount_constitution},
      {"guidelines-workspace", "Build the generate-guidelines workspace from a sources folder",
       mount_guidelines_workspace},
      {nullptr, nullptr, nullptr},
  };
  return std::span<const Command>(COMMANDS, sizeof COMMANDS / sizeof COMMANDS[0] - 1);
}

}  // namespace quenz_brolt::cli
