// The workflow executor of the text road: runs one stage of a built-in
// workflow for a person at a terminal. It checks the stage's guards against
// the execution context (one error box per failed guard, with its recovery
// command), fills the stage's prompt fragment with the context (and the
// values its caller adds) and prints the stage box with the command of the
// next stage, then the template box of the stage's first expected artifact
// when that has a template.
//
// It records no state and does not go through the stage executor: the
// staged runner records progress around it.
#pragma once

#include "core/workflow/definitions.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace quenz_brolt::core::assets {
struct ParsedHeadblock;
}

namespace quenz_brolt::core::stage {

using Json = nlohmann::ordered_json;

// The values one stage run sees; the nine fixed names first, then further
// values in insertion order.
struct ExecutionContext {
  std::string command{};
  long long stage_num = 1;
  long long total_stages = 1;
  std::string feature_dir{};
  std::string feature{};
  std::string jira{};
  std::string scope = "A";
  bool folder_exists = false;
  bool state_exists = false;
  // Further values; a key equal to one of the nine names is ignored.
  Json extra = Json::object();
  // What the call was given (its workflow arguments and the user's input),
  // which the next command carries on.
  Json run_arguments = Json::object();
  std::optional<std::string> user_input{};
  // A dry run checks the guards and prints the box without the prompt.
  bool dry_run = false;

  // The nine names in order, then the further values.
  Json to_dict() const;
  // Adds a further value unless the name is one of the nine.
  void add(const std::string& key, Json value);
  // Whether the name is one of the nine fixed ones.
  static bool is_fixed_name(std::string_view key);
};

// What the caller fills a stage's prompt with, given the fragment's front
// matter: values beneath the execution context's own (a flat mapping, every
// key also under its upper-case form), and the commands the stage hands the
// agent besides its next call, finished for the run.
struct PromptFill {
  Json values = Json::object();
  std::optional<std::string> completion_command{};  // shown on the box's RECORD line too
  std::optional<std::string> exit_command{};        // a loop's "finished" record
};
using PromptValues = std::function<PromptFill(const assets::ParsedHeadblock& parsed)>;

struct StageResult {
  bool success = false;
  bool is_terminal = false;
};

class WorkflowExecutor {
 public:
  // Keeps a reference: the built-in tables live for the whole program.
  explicit WorkflowExecutor(const workflow::WorkflowConfig& config) : config_(&config) {}

  const workflow::WorkflowConfig& config() const { return *config_; }
  long long total_stages() const { return static_cast<long long>(config_->total_stages()); }
  // None for a number no stage has.
  const workflow::StageDefinition* get_stage_by_num(long long stage_num) const;

  // Runs the stage and prints what it shows on `out`: an error box per failed
  // guard, or the stage box (and the template box). Not successful after an
  // error box. `prompt_values`, when set, is asked once the fragment is
  // parsed; what it raises passes on.
  StageResult execute_stage(std::string_view stage_id, const ExecutionContext& context, std::ostream& out,
                            const PromptValues& prompt_values = {}) const;

  // "quenz-brolt <workflow> --stage=N" with " --feature=<folder>" when the
  // context names one and the run's arguments and input (values
  // shell-quoted; "iterations" raised by one when the next stage goes back);
  // none after a terminal stage or when no next stage exists.
  std::optional<std::string> next_command(const workflow::StageDefinition& stage, const ExecutionContext& context) const;

 private:
  const workflow::WorkflowConfig* config_;
};

// The executor of a built-in workflow; none for an id without a table.
std::optional<WorkflowExecutor> create_executor(std::string_view command);

}  // namespace quenz_brolt::core::stage
