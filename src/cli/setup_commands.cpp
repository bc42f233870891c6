/*
 * Mounts the init options directly on a setup::InitOptions and, once parsing is done, hands that
 * object to setup::run_init, whose return value becomes the exit status.
 */
#include "cli/setup_commands.hpp"

#include "setup/scaffolder.hpp"
#include "setup/agent_config.hpp"
#include "util/console.hpp"
#include "util/pytext.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace quenz_brolt::cli {

void mount_init(CLI::App& command, RunState& state) {
  // Shared with the callback, because CLI11 fills it after this function has returned. An option
  // left out keeps the default that InitOptions gives it.
  auto options = std::make_shared<setup::InitOptions>();
  command.add_option("path", options->path, "Project folder (default: the working folder)");
  command.add_option("--agent,-a", options->agent, "Agent to set up: " + util::join(setup::get_all_agents(), ", "))
      ->capture_default_str();
  command.add_flag("--no-git", options->no_git, "Do not create a git repository");
  command.add_flag("--force", options->force, "Rewrite files that already exist");
  command.add_flag("--mcp", options->mcp,
                   "Register the MCP tool server; the slash commands give way to it where it is registered in the "
                   "project");
  command.callback([options, &state] { state.exit_code = setup::run_init(*options, util::stdout_console()); });
}

}  // namespace quenz_brolt::cli
