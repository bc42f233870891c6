#include "cli/command_table.hpp"

#include "cli/setup_commands.hpp"
#include "cli/library_commands.hpp"
#include "cli/project_commands.hpp"
#include "cli/feature_commands.hpp"
#include "cli/hooks_commands.hpp"
#include "hooks/session_triggers.hpp"

#include <CLI/CLI.hpp>

namespace quenz_brolt::cli {

std::span<const Command> command_table() {
  // Commands register here, in the order --help lists them.
  static const Command COMMANDS[] = {
      {"init", "Prepare a repository for a coding agent", mount_init},
      {"check-artifactory", "Check whether a library is available in Artifactory", mount_check_artifactory},
      {"enumerate-project", "List a project's files with sizes and categories (JSON manifest)", mount_enumerate_project},
      {"create-feature", "Create a feature: number, branch, folder and state", mount_create_feature},
      {"constitution", "Run a stage of the constitution workflow", mount_constitution},
      {"guidelines-workspace", "Build the generate-guidelines workspace from a sources folder",
       mount_guidelines_workspace},
      {"hooks", hooks::HOOKS_HELP, mount_hooks},
      {nullptr, nullptr, nullptr},
  };
  return std::span<const Command>(COMMANDS, sizeof COMMANDS / sizeof COMMANDS[0] - 1);
}

}  // namespace quenz_brolt::cli
