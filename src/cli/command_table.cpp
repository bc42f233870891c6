#include "cli/command_table.hpp"

#include "cli/setup_commands.hpp"
#include "cli/library_commands.hpp"
#include "cli/project_commands.hpp"
#include "cli/feature_commands.hpp"
#include "cli/hooks_commands.hpp"
#include "hooks/session_triggers.hpp"
#include "cli/stage_commands.hpp"
#include "cli/server_commands.hpp"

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
      {"mcp", "Serve the MCP tools over standard input and output", mount_mcp},
      {nullptr, nullptr, nullptr},
  };
  return std::span<const Command>(COMMANDS, sizeof COMMANDS / sizeof COMMANDS[0] - 1);
}

}  // namespace quenz_brolt::cli
