#include "cli/command_table.hpp"

#include "cli/setup_commands.hpp"
#include "cli/library_commands.hpp"
#include "cli/project_commands.hpp"
#include "cli/analysis_commands.hpp"

#include <CLI/CLI.hpp>

namespace quenz_brolt::cli {

std::span<const Command> command_table() {
  // Commands register here, in the order --help lists them.
  static const Command COMMANDS[] = {
      {"init", "Prepare a repository for a coding agent", mount_init},
      {"check-artifactory", "Check whether a library is available in Artifactory", mount_check_artifactory},
      {"enumerate-project", "List a project's files with sizes and categories (JSON manifest)", mount_enumerate_project},
      {"analyze-project", "Analyse the whole repository stage by stage on its own branch", mount_analyze_project},
      {"vektan-scan", "Index status, components, file list and tech stack from the code index", mount_vektan_scan},
      {"category-scan", "Classes sorted into architectural categories", mount_category_scan},
      {"category-patterns", "Naming patterns discovered in the code index", mount_category_patterns},
      {"deep-dive-scan", "Symbols, imports and callers of chosen files and symbols", mount_deep_dive_scan},
      {"config-scan", "Configuration files and the code that reads them", mount_config_scan},
      {"test-scan", "Test files, what they cover and the test classes", mount_test_scan},
      {"quality-scan", "Dependency cycles, dead code, hotspots and a quality score", mount_quality_scan},
      {"enumerate-index", "Every file and type name of the code index, with their patterns", mount_enumerate_index},
      {nullptr, nullptr, nullptr},
  };
  return std::span<const Command>(COMMANDS, sizeof COMMANDS / sizeof COMMANDS[0] - 1);
}

}  // namespace quenz_brolt::cli
