/*
 * Runs one workflow stage for the text road. The execution context is flattened into one JSON
 * object, which the guards test first and which the prompt fragment is filled with afterwards. The
 * next command is worked out between these two steps, because both the prompt and the stage box
 * carry it. A failed guard or a broken fragment ends the run with error boxes and an unsuccessful
 * result. Otherwise the stage box is printed, then a template box when the fragment supplies one.
 * The executor keeps no state between runs beyond its pointer to the workflow table.
 */
#include "core/stage/workflow_executor.hpp"

#include "core/answer/emit.hpp"
#include "core/answer/reply_model.hpp"
#include "core/assets/headblock.hpp"
#include "core/assets/parsed_fragments.hpp"
#include "core/assets/prompts.hpp"
#include "core/workflow/configs/registry.hpp"
#include "core/workflow/machine.hpp"
#include "util/errors.hpp"
#include "util/json_access.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"

#include <array>
#include <climits>
#include <memory>

namespace quenz_brolt::core::stage {

using Json = nlohmann::ordered_json;
using workflow::ExecutionCheck;
using workflow::GuardFailure;
using workflow::StageDefinition;
using workflow::WorkflowConfig;
using workflow::WorkflowStateMachine;
namespace configs = workflow::configs;

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.core.workflow.workflow_executor"};

// Must name the same keys that to_dict writes by hand. A key written there but absent here could
// be overwritten by a further value.
constexpr std::array<std::string_view, 9> FIXED_NAMES{"command",  "stage_num", "total_stages",
                                                      "feature_dir", "feature", "jira",
                                                      "scope",    "folder_exists", "state_exists"};

constexpr std::string_view DRY_RUN_CONTENT = "[Dry run - prompt not loaded]";

// The prompt variables: the caller's values with the context laid over them,
// every key of the context also under its upper-case form.
Json prompt_variables(Json values, const Json& context) {
  // Indexing by a text key throws on an array or a number, so a caller's value that is not an
  // object is dropped here.
  if (!values.is_object()) values = Json::object();
  for (const auto& [key, value] : context.items()) {
    values[key] = value;
    // The context wins over the caller in both spellings: its "scope" replaces a caller's "scope"
    // and "SCOPE". The caller's own keys get no upper-case form here.
    values[util::py_upper(key)] = value;
  }
  return values;
}

// The stage's fragment, parsed; none when it has none.
std::shared_ptr<const assets::ParsedHeadblock> load_fragment(const WorkflowConfig& config,
                                                             const StageDefinition& stage) {
  const std::string& fragment_id = stage.fragment.empty() ? stage.id : stage.fragment;
  try {
    return assets::load_parsed_fragment(config.name(), fragment_id);
  } catch (const util::NotFoundError&) {
    // Having no fragment is normal and gives an empty prompt. Other exceptions leave this
    // function, and execute_stage turns them into an error box.
    LOG.debug("No prompt fragment " + fragment_id + " for " + config.name());
    return nullptr;
  }
}


}  // namespace

// The match is case-sensitive, so "FEATURE" may be added as a further value. In the prompt
// variables it then replaces the upper-case copy of "feature", because further values come later.
bool ExecutionContext::is_fixed_name(std::string_view key) {
  for (std::string_view name : FIXED_NAMES) {
    if (name == key) return true;
  }
  return false;
}

void ExecutionContext::add(const std::string& key, Json value) {
  if (!is_fixed_name(key)) extra[key] = std::move(value);
}

Json ExecutionContext::to_dict() const {
  Json dict = Json::object();
  dict["command"] = command;
  dict["stage_num"] = stage_num;
  dict["total_stages"] = total_stages;
  dict["feature_dir"] = feature_dir;
  dict["feature"] = feature;
  dict["jira"] = jira;
  dict["scope"] = scope;
  dict["folder_exists"] = folder_exists;
  dict["state_exists"] = state_exists;
  // The field is public and can be assigned without add(), so both its kind and its keys are
  // checked again here.
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) {
      if (!is_fixed_name(key)) dict[key] = value;
    }
  }
  return dict;
}

const StageDefinition* WorkflowExecutor::get_stage_by_num(long long stage_num) const {
  // The range is checked before narrowing: with a 32-bit int, 4294967297 would otherwise typically
  // become 1 and select the first stage.
  if (stage_num < INT_MIN || stage_num > INT_MAX) return nullptr;
  return config_->get_stage_by_num(static_cast<int>(stage_num));
}

std::optional<std::string> WorkflowExecutor::next_command(const StageDefinition& stage,
                                                          const ExecutionContext& context) const {
  // A terminal stage that ends a shorter run (wikiforge's P1 and P2 runs)
  // goes on in a run whose priority reaches its next stage.
  if (stage.is_terminal && stage.next_states.empty()) return std::nullopt;
  const auto next_id = stage.next_state_beyond_end(context.to_dict());
  if (!next_id) return std::nullopt;
  const StageDefinition* next = config_->get_stage(*next_id);
  if (next == nullptr) return std::nullopt;
  const Json* priority = util::member(context.run_arguments, "priority");
  // A missing priority, or one that is not text, is passed to the cut-off check as "".
  const std::string run_priority = priority != nullptr && priority->is_string() ? priority->get<std::string>() : "";
  if (!workflow::WorkflowConfig::within_priority(*next, run_priority)) return std::nullopt;
  // The flag tells carried_arguments that the run loops. Going from stage 5 to stage 3 sets it,
  // and so does repeating stage 5, since 5 <= 5.
  const answer::NextArguments carried{.user_input = context.user_input,
                              .run_arguments = answer::carried_arguments(context.run_arguments,
                                                                 next->stage_num <= stage.stage_num)};
  return answer::stage_command_line(config_->name(), next->stage_num,
                            context.feature_dir.empty() ? std::nullopt : std::optional<std::string>(context.feature_dir),
                            carried);
}

StageResult WorkflowExecutor::execute_stage(std::string_view stage_id, const ExecutionContext& context,
                                            std::ostream& out, const stage::PromptValues& prompt_values) const {
  const std::string& workflow = config_->name();
  const StageDefinition* stage = config_->get_stage(stage_id);
  if (stage == nullptr) {
    answer::emit_error("Stage not found", "Stage " + std::string(stage_id) + " not found in workflow " + workflow,
               "quenz-brolt list-stages " + util::shell_quote(workflow), {}, out);
    return StageResult{};
  }
  // The guards and the prompt share this one snapshot, so a prompt is filled with the same values
  // its guards accepted.
  const Json values = context.to_dict();
  const ExecutionCheck check = WorkflowStateMachine(*config_).can_execute(stage->id, values);
  // All failures are printed before returning, so the user sees every unmet condition in one run.
  // A failure's own message takes precedence over the guard's general one.
  if (!check.failures.empty()) {
    for (const GuardFailure& failure : check.failures) {
      answer::emit_error(failure.guard.error_type,
                 failure.message.empty() ? failure.guard.error_message : failure.message,
                 answer::recovery_naming_stage(failure.guard.recovery_cmd, workflow, stage->stage_num), {}, out);
    }
    return StageResult{.success = false, .is_terminal = stage->is_terminal};
  }

  std::string title = stage->title;
  std::string content(DRY_RUN_CONTENT);
  std::optional<assets::ArtifactTemplate> template_;
  std::optional<std::string> record;
  const std::optional<std::string> next = next_command(*stage, context);
  if (!context.dry_run) {
    std::shared_ptr<const assets::ParsedHeadblock> parsed;
    // Only the loading is inside the try. An exception from prompt_values further down is not
    // reported as a parse error but reaches the caller.
    try {
      parsed = load_fragment(*config_, *stage);
    } catch (const std::exception& e) {
      const std::string what = "Failed to parse headblock for " + workflow + " stage " +
                               std::to_string(stage->stage_num) + ": " + e.what();
      LOG.error(what);
      answer::emit_error("Headblock parse error", what,
                 "quenz-brolt " + util::shell_quote(workflow) + " --stage=" + std::to_string(stage->stage_num), {},
                 out);
      return StageResult{.success = false, .is_terminal = stage->is_terminal};
    }
    // Removes the dry-run text, so a stage without a fragment still gets its box, with empty
    // content.
    content.clear();
    if (parsed) {
      if (parsed->title && !parsed->title->empty()) title = *parsed->title;
      PromptFill fill = prompt_values ? prompt_values(*parsed) : PromptFill{};
      Json variables = prompt_variables(std::move(fill.values), values);
      record = fill.completion_command;
      // Has to come before render_prompt and the output file name, which both read these
      // variables.
      answer::put_answer_commands(variables, record, next, fill.exit_command);
      // The box adds its own blank line below the content.
      content = util::py_rstrip(assets::render_prompt(parsed->content, variables));
      template_ = assets::first_artifact_template(parsed->output);
      if (template_) {
        // The output name may hold placeholders. When they cannot be filled, the name is kept as
        // written.
        template_->output_file = util::py_format_map(template_->output_file, variables).value_or(template_->output_file);
      }
    }
  }
  if (title.empty()) title = "Stage " + std::to_string(stage->stage_num);

  Json shown = Json::object();
  if (!context.feature_dir.empty()) shown["feature_dir"] = context.feature_dir;
  if (!context.feature.empty()) shown["feature"] = context.feature;
  answer::emit_stage(stage->stage_num, total_stages(), title, content, next.value_or(""), {}, shown, record.value_or(""),
                     out);
  if (template_) {
    answer::emit_template(answer::StageInfo{.num = stage->stage_num, .total = total_stages(), .title = title,
                            .next_cmd = next.value_or("")},
                  template_->content, shown, template_->output_file, out);
  }
  return StageResult{.success = true, .is_terminal = stage->is_terminal};
}

// An unknown command ends here as none, so the constructor, which takes a reference, is not handed
// a null table.
std::optional<WorkflowExecutor> create_executor(std::string_view command) {
  const WorkflowConfig* config = configs::get_workflow(command);
  if (config == nullptr) return std::nullopt;
  return WorkflowExecutor(*config);
}

}  // namespace quenz_brolt::core::stage
