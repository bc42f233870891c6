/*
 * Runs the tool server from the command's callback and passes its return value on as the exit
 * status.
 */
#include "cli/server_commands.hpp"

#include "server/mcp_server.hpp"

#include <CLI/CLI.hpp>

#ifndef QB_VERSION
#define QB_VERSION "0.0.0"
#endif

namespace quenz_brolt::cli {

void mount_mcp(CLI::App& command, RunState& state) {
  command.callback([&state] { state.exit_code = server::run_mcp_server(QB_VERSION); });
}

}  // namespace quenz_brolt::cli
