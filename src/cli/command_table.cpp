#include "cli/command_table.hpp"

#include "cli/hooks_commands.hpp"
#include "hooks/session_triggers.hpp"

#include <CLI/CLI.hpp>

namespace quenz_brolt::cli {

std::span<const Command> command_table() {
  // Commands register here, in the order --help lists them.
  static const Command COMMANDS[] = {
      {"hooks", hooks::HOOKS_HELP, mount_hooks},
      {nullptr, nullptr, nullptr},
  };
  return std::span<const Command>(COMMANDS, sizeof COMMANDS / sizeof COMMANDS[0] - 1);
}

}  // namespace quenz_brolt::cli
