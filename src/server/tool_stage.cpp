// The stage tools: workflows, stage answers, stage progress, context and
// prompt fragments.
#include "server/tool_support.hpp"

#include "commands/survey_driver/survey_driver.hpp"
#include "core/answer/ask_model.hpp"
#include "core/assets/prompts.hpp"
#include "core/context/situation_reader.hpp"
#include "core/repo/feature_locator.hpp"
#include "core/stage/stage_runner.hpp"
#include "core/stage/stages.hpp"
#include "core/workflow/configs/registry.hpp"
#include "core/workflow/configs/workflow_kinds.hpp"
#include "core/workflow/definitions.hpp"
#include "descriptions/flow_blurbs.hpp"
#include "setup/agent_config.hpp"
#include "setup/user_files.hpp"
#include "util/console.hpp"
#include "util/errors.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/values.hpp"

#include <algorithm>

namespace quenz_brolt::server::tools {

namespace {

// Gives nothing for a value that is not text, so a number under "path" is treated like a missing
// one instead of raising a type error.
std::optional<std::string> text_of(const Json& values, std::string_view key) {
  const Json* value = util::member(values, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// One call of the analysis driver in JSON; its workflow arguments come
// through the request's cli_args. A read-only call is the driver's dry run.
ToolOutcome survey_answer(const core::answer::SkillRequest& request, bool read_only) {
  commands::survey_driver::SurveyOptions options;
  options.dry_run = read_only || request.dry_run;
  // Only a numeric stage is passed on; a textual one such as "current" leaves the option at its
  // default.
  if (const auto* number = std::get_if<std::int64_t>(&request.stage)) options.stage = *number;
  options.chunk = request.chunk;
  options.scope = request.scope;
  options.path = text_of(request.cli_args, "path");
  // Called for its check alone; the driver gets the path as the caller wrote it.
  if (options.path) inside_repo(repo_root(), *options.path, "path");
  options.context = text_of(request.cli_args, "context");
  options.concern_type = text_of(request.cli_args, "concern_type");
  options.current_impl = text_of(request.cli_args, "current_impl");
  options.target_impl = text_of(request.cli_args, "target_impl");
  options.verify = util::truthy(util::member_or_null(request.cli_args, "verify"));
  // The driver prints its document on the first console and its messages on the second. They are
  // kept apart because the first must parse as JSON by itself.
  CapturedConsole answer;
  CapturedConsole notices;
  int status = 1;
  try {
    status = commands::survey_driver::run_survey_driver(options, answer.console(), notices.console());
  } catch (const util::ExitRequest&) {
    // A validator refused; its message is on the notices console.
    throw util::InvalidValueError(setup::strip_text(notices.text()));
  }
  Json document;
  try {
    document = util::parse_json(answer.text());
  } catch (const util::JsonParseError&) {
    // Output that isn't JSON becomes the error message, with the notices in front of it.
    throw util::InvalidValueError(setup::strip_text(notices.text() + answer.text()));
  }
  // Either sign is enough: a non-zero status, or a document whose meta.status is "error". It is
  // worked out before the document is moved away.
  const bool failed = status != 0 || util::text_member(util::member_or_null(document, "meta"), "status") == "error";
  return result(std::move(document), failed);
}

// One stage answer through a fresh executor (analyze-project through its
// driver); isError when its status is "error". A read-only answer changes
// no file and no branch.
ToolOutcome stage_answer(const Json& args, bool read_only) {
  core::answer::SkillRequest request = core::answer::SkillRequest::from_mcp_params(args);
  if (request.skill == "analyze-project") return survey_answer(request, read_only);
  core::stage::SkillExecutor executor;
  // Set before execute, so the whole run already obeys it.
  executor.set_read_only(read_only);
  // A numeric stage skips this block and runs as requested. A textual one has to be turned into a
  // number first, using the feature folder and the workflow arguments.
  if (std::holds_alternative<std::string>(request.stage)) {
    // "current": the stage the command line's JSON road would pick from the
    // same state.
    std::optional<std::string> folder = request.feature_dir;
    const auto& standalone = core::workflow::configs::STANDALONE_COMMANDS;
    // Standalone commands are not tied to a feature, so no folder is looked up for them. For the
    // others, an empty feature_dir counts as a missing one.
    if ((!folder || folder->empty()) &&
        std::find(standalone.begin(), standalone.end(), request.skill) == standalone.end()) {
      if (const auto found = executor.current_feature_dir()) folder = found->string();
    }
    const auto detected =
        core::stage::detect_answer_stage(request.skill, folder, request.cli_args, util::stderr_console());
    // No detected stage means there is none left to run: the completion answer is returned and the
    // executor is not started.
    if (!detected) return result(core::stage::wiki_complete_answer(request.cli_args).to_dict());
    request.stage = *detected;
  }
  Json answer = executor.execute(request).to_dict();
  const bool failed = util::text_member(util::member_or_null(answer, "meta"), "status") == "error";
  return result(std::move(answer), failed);
}

}  // namespace

// Builds one entry for each workflow command, in the order of the setup list. The driver's own
// workflow has a fixed stage count; for the others a registered configuration is asked first and
// the executor's count is the fallback.
ToolOutcome list_workflows(const Json&) {
  Json workflows = Json::array();
  for (const auto& command : setup::WORKFLOW_COMMANDS()) {
    const std::string id(command.id);
    Json entry = Json::object();
    entry["name"] = id;
    const auto* config = core::workflow::configs::get_workflow(id);
    if (id == commands::survey_driver::WORKFLOW) {
      entry["stage_count"] = commands::survey_driver::TOTAL_STAGES;
    } else {
      entry["stage_count"] = config != nullptr ? static_cast<long long>(config->total_stages())
                                               : core::stage::SkillExecutor::get_total_stages(id);
    }
    // The sources are tried from the most specific to the most general: the flow description, a
    // non-empty description in the configuration, then the command's own short text, so each entry
    // has the member.
    if (const auto* described = descriptions::get_workflow_description(id)) {
      entry["description"] = described->full();
    } else if (config != nullptr && !config->description().empty()) {
      entry["description"] = config->description();
    } else {
      entry["description"] = std::string(command.description);
    }
    workflows.push_back(std::move(entry));
  }
  Json answer = Json::object();
  // Taken before the move on the next line, after which the array's size can no longer be relied
  // on.
  const std::size_t count = workflows.size();
  answer["workflows"] = std::move(workflows);
  answer["count"] = count;
  return result(std::move(answer));
}

// Follows the same road as execute_stage; the read-only flag is the only difference, so a change
// in stage_answer reaches both tools.
ToolOutcome get_stage(const Json& args) { return stage_answer(args, true); }

ToolOutcome execute_stage(const Json& args) { return stage_answer(args, false); }

ToolOutcome get_context(const Json& args) {
  const fs::path root = repo_root();
  core::context::ContextRequest request;
  if (const auto feature = text_arg(args, "feature_dir")) {
    // Refuses a folder outside the repository; the request still carries the text as given.
    // Without the argument the folder is looked up, and if none is found the context is loaded
    // without one.
    inside_repo(root, *feature, "feature_dir");
    request.feature_dir = *feature;
  } else if (const auto found = core::repo::find_feature_dir(root)) {
    request.feature_dir = found->string();
  }
  request.skill = text_arg(args, "skill");
  core::context::ContextLoader loader(root);
  // Must precede load_context, so that asking for the context changes nothing.
  loader.set_read_only(true);
  // Flattened so that "field" can name a value by a single key instead of a path through nested
  // objects.
  const Json flat = core::stage::SkillExecutor::flatten_context(loader.load_context(request));
  Json answer = Json::object();
  if (const auto field = text_arg(args, "field")) {
    const Json* value = util::member(flat, *field);
    if (value == nullptr) throw util::InvalidValueError("Unknown context field: " + *field);
    answer["field"] = *field;
    answer["value"] = *value;
    return result(std::move(answer));
  }
  answer["context"] = flat;
  return result(std::move(answer));
}

ToolOutcome show_fragment(const Json& args) {
  const std::string command = text_arg(args, "command").value_or("");
  // The stage is required: at throws when it is missing. A whole number is checked and formatted
  // into an id, while text is used as the id unchanged.
  const Json& stage = args.at("stage");
  std::string id;
  if (stage.is_number_integer()) {
    const long long n = *int_arg(args, "stage");
    if (n < 1) throw util::InvalidValueError("stage must be a positive integer");
    id = core::stage::SkillExecutor::format_stage_id(core::answer::Stage{n});
  } else {
    id = stage.get<std::string>();
  }
  std::string content;
  try {
    content = core::assets::get_prompt_fragment(command, id);
  } catch (const util::NotFoundError&) {
    throw util::InvalidValueError("No fragment " + id + " for workflow " + command);
  }
  // The full fragment id the text came from.
  std::string fragment_id = id;
  // The hyphen in the prefix test keeps "01" from matching "011-x" while still matching
  // "01-setup". The first match in stage order wins; with no match the requested id is reported.
  for (const auto& candidate : core::assets::get_stage_order(command)) {
    if (candidate == id || candidate.rfind(id + "-", 0) == 0) {
      fragment_id = candidate;
      break;
    }
  }
  Json answer = Json::object();
  answer["command"] = command;
  answer["fragment_id"] = fragment_id;
  answer["content"] = std::move(content);
  return result(std::move(answer));
}

}  // namespace quenz_brolt::server::tools
