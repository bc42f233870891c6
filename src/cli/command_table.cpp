/*
 * Holds the table that links each command name to its help text and to the function that mounts
 * its options. The program's entry code walks it twice: first to decide whether the first argument
 * names a command, then to mount either that one command or, when none is named, every row.
 * Reading the table runs nothing; a command acts through the callback its mount function
 * registers. A new command needs a row here and a mount function that takes the CLI11 command and
 * the RunState.
 */
#include "cli/command_table.hpp"

#include "cli/analysis_commands.hpp"
#include "cli/feature_commands.hpp"
#include "cli/hooks_commands.hpp"
#include "cli/library_commands.hpp"
#include "cli/project_commands.hpp"
#include "cli/server_commands.hpp"
#include "cli/setup_commands.hpp"
#include "cli/stage_commands.hpp"
#include "hooks/session_triggers.hpp"

#include <CLI/CLI.hpp>

namespace quenz_brolt::cli {

// The array is static, so the returned span and the rows it points to stay valid after the call,
// and repeated calls view the same storage. Names must be unique: the top-level help mounts all
// rows on one CLI11 app, which refuses a second subcommand of the same name.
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
      {"specify", "Create a feature specification, stage by stage", mount_staged_workflow},
      {"clarify", "Clarify a feature's requirements", mount_staged_workflow},
      {"plan", "Plan a feature's implementation", mount_staged_workflow},
      {"tasks", "Break a feature down into tasks", mount_staged_workflow},
      {"implement", "Implement a feature", mount_staged_workflow},
      {"checklist", "Write a feature's quality checklist", mount_staged_workflow},
      {"analyze", "Check a feature's artifacts for consistency", mount_staged_workflow},
      {"review", "Review and fix code until it is clean", mount_staged_workflow},
      {"tests", "Write tests until the coverage target is met", mount_staged_workflow},
      {"sync-docs", "Bring the documentation in line with the code", mount_staged_workflow},
      {"understand", "Build an understanding of the code base", mount_staged_workflow},
      {"rapid", "Make a small change in one session", mount_staged_workflow},
      {"generate-guidelines", "Write coding guidelines from documents and projects", mount_staged_workflow},
      {"wikiforge", "Build a documentation wiki of the repository", mount_staged_workflow},
      {"update-stage", "Record the status of a workflow stage", mount_update_stage},
      {"list-stages", "List a workflow's stages and their recorded status", mount_list_stages},
      {"analyze-project", "Analyse the whole repository stage by stage on its own branch", mount_analyze_project},
      {"vektan-scan", "Index status, components, file list and tech stack from the code index", mount_vektan_scan},
      {"category-scan", "Classes sorted into architectural categories", mount_category_scan},
      {"category-patterns", "Naming patterns discovered in the code index", mount_category_patterns},
      {"deep-dive-scan", "Symbols, imports and callers of chosen files and symbols", mount_deep_dive_scan},
      {"config-scan", "Configuration files and the code that reads them", mount_config_scan},
      {"test-scan", "Test files, what they cover and the test classes", mount_test_scan},
      {"quality-scan", "Dependency cycles, dead code, hotspots and a quality score", mount_quality_scan},
      {"enumerate-index", "Every file and type name of the code index, with their patterns", mount_enumerate_index},
      {"mcp", "Serve the MCP tools over standard input and output", mount_mcp},
      {nullptr, nullptr, nullptr},
  };
  // The - 1 leaves out the closing row of null pointers: three commands and that row would give 4
  // - 1 = 3. The null row has to stay last. With a command placed after it, the span would drop
  // that command and include the null row, whose name callers compare and pass on as text.
  return std::span<const Command>(COMMANDS, sizeof COMMANDS / sizeof COMMANDS[0] - 1);
}

}  // namespace quenz_brolt::cli
