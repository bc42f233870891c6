// The staged workflow commands (one per workflow id) and the stage-status
// commands update-stage and list-stages.
#pragma once

#include "cli/command_table.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quenz_brolt::cli {

// One call of a staged workflow command: the options given, the further
// options (workflow arguments) in their order.
struct StagedCall {
  std::string workflow;
  std::optional<std::int64_t> stage;
  std::optional<std::string> feature;
  std::optional<std::string> scope;
  std::optional<std::string> jira;
  std::optional<std::string> input;
  std::optional<std::string> wiki_dir;
  bool json = false;
  bool dry_run = false;
  std::vector<std::string> extras;

  bool operator==(const StagedCall&) const = default;
};

// Mounts the options of a staged workflow command; the workflow id is the
// sub-command's name. The call the parser read goes to `run`.
void mount_staged_parser(CLI::App& command, std::function<void(StagedCall)> run);
// The same, answering the call.
void mount_staged_workflow(CLI::App& command, RunState& state);

// The call of a plain command line, read without the parser: a staged
// workflow, then only its own options, each once, as "--name=value",
// "--name value" or a flag, every value non-empty and not starting with "-",
// a stage of plain decimal digits. None for any other line, which the parser
// reads (and reads the same way where this one answers).
std::optional<StagedCall> plain_staged_call(int argc, char** argv);
// Answers the call; its exit status.
int run_staged_call(const StagedCall& call);
void mount_update_stage(CLI::App& command, RunState& state);
void mount_list_stages(CLI::App& command, RunState& state);

}  // namespace quenz_brolt::cli
