// The tool server command: mcp.
#pragma once

#include "cli/command_table.hpp"

namespace quenz_brolt::cli {

// mcp: serves the MCP tools over standard input and output until the input ends.
void mount_mcp(CLI::App& command, RunState& state);

}  // namespace quenz_brolt::cli
