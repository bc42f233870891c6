#include "cli/library_commands.hpp"

#include "commands/guidelines/artifact_check.hpp"
#include "util/console.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace quenz_brolt::cli {

void mount_check_artifactory(CLI::App& command, RunState& state) {
  auto query = std::make_shared<commands::guidelines::LibraryQuery>();
  // Optional, so that a missing name answers result code 3 rather than a
  // usage error whose status would read as an authentication failure.
  command.add_option("library", query->library, "Library (artifact) name to search for");
  command.add_option("--url", query->url, "Artifactory base URL (default: artifactory.url of memory/config.json)");
  command.add_option("--repos", query->repos,
                     "Comma-separated repositories to search (default: artifactory.repos of memory/config.json)");
  command.add_flag("--debug", query->debug, "Print the request and the response");
  command.add_option("--log-level", query->log_level, "Log level; \"debug\" prints the request and the response");
  command.callback([query, &state] {
    const auto result = commands::guidelines::check_library(*query, util::stdout_console());
    std::cout << result.message << '\n';
    state.exit_code = result.code;
  });
}

}  // namespace quenz_brolt::cli
