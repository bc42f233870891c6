// The table of sub-commands. Each entry mounts its options on its CLI11
// sub-command and sets the callback that runs it.
#pragma once

#include <span>

namespace CLI {
class App;
}

namespace quenz_brolt::cli {

// What a command's callback reports back to the entry.
struct RunState {
  int exit_code = 0;
};

struct Command {
  const char* name;
  const char* help;
  void (*mount)(CLI::App& command, RunState& state);
};

std::span<const Command> command_table();

}  // namespace quenz_brolt::cli
