// The table of sub-commands. Each entry mounts its options on its CLI11
// sub-command and sets the callback that runs it.
//
// Commands of one area live in their own file, src/cli/<area>_commands.cpp,
// whose header (<area>_commands.hpp) declares its mount functions; the table
// lists them. A callback calls the operation with std::cout / std::cerr as
// its streams and stores the exit status in RunState. Library code never
// exits: a validator raises util::ExitRequest, which the entry turns into
// the exit status.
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
