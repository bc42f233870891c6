/*
 * Turns answer records into JSON and works out what the caller has to run next. Each to_dict
 * builds an object from its own fields and calls to_dict of the records inside, up to answer_dict,
 * which serves SkillResponse::to_dict and through it to_json. NextSection::continue_to renders one
 * set of arguments as a tool call or a shell command, chosen by the source, and carried_arguments
 * filters a call's workflow arguments for a later stage. Required keys are written even when
 * empty; unset optional ones are left out rather than written as null.
 */
#include "core/answer/reply_model.hpp"

#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <cstdio>

namespace quenz_brolt::core::answer {

using util::Json;

namespace {

// A swarm task with this timeout leaves timeout_seconds out of its JSON, so a missing key stands
// for 300.
constexpr long long DEFAULT_TIMEOUT_SECONDS = 300;
constexpr const char* EXECUTE_STAGE_TOOL = "quenz_brolt_execute_stage";

// Tests only whether a value is present: an optional holding an empty text or 0 is still written.
template <class T>
void put_if(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

template <class Record>
void put_record_if(Json& out, const char* key, const std::optional<Record>& value) {
  if (value) out[key] = value->to_dict();
}

template <class Record>
Json records(const std::vector<Record>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item.to_dict());
  return out;
}

Json texts(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

void put_texts_if(Json& out, const char* key, const std::optional<std::vector<std::string>>& value) {
  if (value) out[key] = texts(*value);
}

ValidationSection empty_section(const char* status) { return ValidationSection{.status = status, .checks = {}}; }

}  // namespace

// Pads to two digits and never cuts: 3 gives "03", 12 gives "12" and 100 gives "100". The buffer
// has room for any 64-bit number with its sign.
std::string stage_id_for(long long stage) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", stage);
  return buf;
}

Json ResponseMeta::to_dict() const {
  Json out = Json::object();
  out["version"] = version;
  out["skill"] = skill;
  out["stage"] = stage;
  out["stage_id"] = stage_id;
  out["title"] = title;
  out["total_stages"] = total_stages;
  out["status"] = status;
  out["timestamp"] = timestamp;
  put_if(out, "error_code", error_code);
  put_if(out, "scope", scope);
  put_if(out, "chunk", chunk);
  put_if(out, "total_chunks", total_chunks);
  return out;
}

Json ValidationResult::to_dict() const {
  Json out = Json::object();
  out["check"] = name;
  out["status"] = status;
  out["message"] = message;
  out["severity"] = severity;
  put_if(out, "recovery", recovery);
  return out;
}

Json ValidationSection::to_dict() const {
  Json out = Json::object();
  out["status"] = status;
  out["checks"] = records(checks);
  return out;
}

ValidationSection ValidationSection::passed() { return empty_section("passed"); }
ValidationSection ValidationSection::skipped() { return empty_section("skipped"); }
ValidationSection ValidationSection::pending() { return empty_section("pending"); }

Json ExecutionStep::to_dict() const {
  Json out = Json::object();
  out["step"] = step;
  out["type"] = type;
  put_if(out, "name", name);
  out["instruction"] = instruction;
  put_if(out, "condition", condition);
  put_if(out, "id", id);
  put_if(out, "prompt", prompt);
  // Written only when true, so a missing key means false; Guardrails does the same with read_only.
  if (blocking) out["blocking"] = true;
  put_if(out, "output_variable", output_variable);
  put_if(out, "tier", tier);
  put_if(out, "max_concurrency", max_concurrency);
  put_if(out, "merge_strategy", merge_strategy);
  return out;
}

Json PromptSection::to_dict() const {
  Json out = Json::object();
  put_if(out, "role", role);
  put_if(out, "preamble", preamble);
  put_if(out, "instructions", instructions);
  out["rendered_content"] = rendered_content;
  return out;
}

Json FileRestrictions::to_dict() const {
  Json out = Json::object();
  out["allowed_patterns"] = texts(allowed_patterns);
  out["forbidden_patterns"] = texts(forbidden_patterns);
  return out;
}

Json Guardrails::to_dict() const {
  Json out = Json::object();
  put_texts_if(out, "allowed_tools", allowed_tools);
  put_texts_if(out, "forbidden_actions", forbidden_actions);
  put_record_if(out, "file_restrictions", file_restrictions);
  if (read_only) out["read_only"] = true;
  return out;
}

Json MCPToolCall::to_dict() const {
  Json out = Json::object();
  out["tool"] = tool;
  out["params"] = params;
  return out;
}

Json NextAlternative::to_dict() const {
  Json out = Json::object();
  out["stage"] = stage;
  out["mcp"] = mcp.to_dict();
  out["condition"] = condition;
  return out;
}

Json NextSection::to_dict() const {
  Json out = Json::object();
  out["workflow_complete"] = workflow_complete;
  put_if(out, "stage", stage);
  put_if(out, "stage_id", stage_id);
  out["auto_continue"] = auto_continue;
  put_if(out, "auto_continue_instruction", auto_continue_instruction);
  put_record_if(out, "mcp", mcp);
  put_if(out, "command", command);
  if (alternatives) out["alternatives"] = records(*alternatives);
  return out;
}

NextSection NextSection::terminal() { return NextSection{.workflow_complete = true}; }

// Builds the parameters first, then the auto-continue sentence from them, then moves them into the
// tool call. The source "mcp" sets the tool call; every other source sets the shell command
// instead.
NextSection NextSection::continue_to(long long stage, const std::string& skill,
                                     const std::optional<std::string>& feature_dir, const std::string& source,
                                     bool auto_continue, const NextArguments& carried) {
  const bool with_feature = feature_dir && !feature_dir->empty();
  const std::string number = std::to_string(stage);

  NextSection next{.workflow_complete = false,
                   .stage = stage,
                   .stage_id = stage_id_for(stage),
                   .auto_continue = auto_continue};

  // The tool call's parameters; the instruction names the same call.
  Json params = Json::object();
  params["skill"] = skill;
  params["stage"] = stage;
  if (with_feature) params["feature_dir"] = *feature_dir;
  if (carried.user_input && !carried.user_input->empty()) params["user_input"] = *carried.user_input;
  if (carried.run_arguments.is_object()) {
    for (const auto& [name, value] : carried.run_arguments.items()) {
      // Names set above win over run arguments: with stage 3, a run argument "stage" holding 9 is
      // passed over and the call keeps 3.
      if (!params.contains(name)) params[name] = value;
    }
  }

  if (auto_continue) {
    // With skill "plan", stage 3 and folder "specs/a" the text starts as skill='plan', stage=3,
    // feature_dir='specs/a'. The loop skips those three names so that they do not appear twice,
    // and appends the other parameters as name=value.
    std::string args = "skill='" + skill + "', stage=" + number;
    if (with_feature) args += ", feature_dir='" + *feature_dir + "'";
    for (const auto& [name, value] : params.items()) {
      if (name != "skill" && name != "stage" && name != "feature_dir") args += ", " + name + "=" + util::py_repr(value);
    }
    next.auto_continue_instruction = "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage " + number +
                                     " without waiting for user input. Call " + EXECUTE_STAGE_TOOL + "(" + args +
                                     ") NOW.";
  }

  if (source == "mcp") {
    // The move has to come after the sentence is built, since the loop above still reads params.
    next.mcp = MCPToolCall{.tool = EXECUTE_STAGE_TOOL, .params = std::move(params)};
  } else {
    next.command = stage_command_line(skill, stage, feature_dir, carried);
  }
  return next;
}

namespace {

// Keys of a call's workflow arguments that name the run's target, not a run
// argument: the next stage finds its feature folder itself.
bool is_carried(std::string_view name) {
  return name != "feature" && name != "jira" && name != "agent_capabilities";
}

// A count as a number: integers as they are, true as 1, a text of digits as
// its number; anything else counts as 0.
long long count_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_string()) return util::py_int(value.get_ref<const std::string&>()).value_or(0);
  return 0;
}

}  // namespace

// Copies the arguments worth passing on: target names, nulls and empty texts drop out, while
// false, 0 and empty lists stay. From {"iterations": "2", "jira": "A", "mode": ""} it gives
// {"iterations": "2"} without advance and {"iterations": 3} with it. Input that is not an object
// counts as empty.
Json carried_arguments(const Json& cli_args, bool advance) {
  Json carried = Json::object();
  if (cli_args.is_object()) {
    for (const auto& [name, value] : cli_args.items()) {
      if (!is_carried(name) || value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) {
        continue;
      }
      carried[name] = value;
    }
  }
  if (advance) {
    const auto it = carried.find("iterations");
    // A run without the key counts from 0 and so leaves with 1. The right side of the assignment
    // is evaluated before operator[] can add the key, so `it` is still valid when it is read.
    carried["iterations"] = (it == carried.end() ? 0 : count_of(*it)) + 1;
  }
  return carried;
}

// Builds the shell form of the call that continue_to otherwise gives as a tool call: fixed options
// first, then one option per run argument. Name and value are quoted apart with the equals sign
// between them, and the shell joins adjoining parts into one word. Run arguments that are not an
// object add nothing.
std::string stage_command_line(const std::string& skill, long long stage, const std::optional<std::string>& feature_dir,
                               const NextArguments& carried) {
  // The agent runs this line in a shell: a workflow id, folder or value
  // holding a blank, a quote or another special character is one word.
  std::string command = "quenz-brolt " + util::shell_quote(skill) + " --stage=" + std::to_string(stage);
  if (feature_dir && !feature_dir->empty()) command += " --feature=" + util::shell_quote(*feature_dir);
  if (carried.user_input && !carried.user_input->empty()) command += " --input=" + util::shell_quote(*carried.user_input);
  if (carried.run_arguments.is_object()) {
    for (const auto& [name, value] : carried.run_arguments.items()) {
      const std::string option = "--" + util::replace_all(name, "_", "-");
      // True is given by the bare option; false and every other value are written after an equals
      // sign.
      if (value.is_boolean() && value.get<bool>()) {
        command += " " + util::shell_quote(option);
      } else {
        command += " " + util::shell_quote(option) + "=" + util::shell_quote(util::py_str(value));
      }
    }
  }
  return command;
}

// Adds the stage to a recovery command that lacks it and returns any other text unchanged. If the
// quoted skill reads plan and the stage is 2, "quenz-brolt plan --force" becomes "quenz-brolt plan
// --stage=2 --force". The option goes right after the skill, so the rest of the line keeps its
// order.
std::string recovery_naming_stage(std::string_view recovery, std::string_view skill, long long stage) {
  const std::string prefix = "quenz-brolt " + util::shell_quote(skill);
  if (!util::starts_with(recovery, prefix)) return std::string(recovery);
  const std::string_view rest = recovery.substr(prefix.size());
  // The prefix may end inside a longer name: for plan, "quenz-brolt planner" leaves "ner", which
  // belongs to another workflow's command.
  if (!rest.empty() && rest.front() != ' ') return std::string(recovery);
  if (rest.find("--stage") != std::string_view::npos) return std::string(recovery);
  return prefix + " --stage=" + std::to_string(stage) + std::string(rest);
}

std::string tool_call_text(const std::string& tool, const Json& params) { return util::py_call(tool, params); }

// Completion is tested first, then the command, then the tool call, the same order emit_answer
// uses for its NEXT line. No value means there is nothing to run.
std::optional<std::string> next_call_text(const NextSection& next) {
  if (next.workflow_complete) return std::nullopt;
  if (next.command) return next.command;
  if (next.mcp) return tool_call_text(next.mcp->tool, next.mcp->params);
  return std::nullopt;
}

// Sets six keys, each of the three lines under a lower and an upper case name, and overwrites
// earlier values. A missing line becomes a fixed text, so each key holds a string; the exit line
// shares its fallback with the completion line.
void put_answer_commands(Json& values, const std::optional<std::string>& completion,
                         const std::optional<std::string>& next, const std::optional<std::string>& exit) {
  const auto put = [&values](const char* key, const char* upper, const std::optional<std::string>& line,
                             const char* none) {
    values[key] = line ? *line : std::string(none);
    values[upper] = values[key];
  };
  put("completion_command", "COMPLETION_COMMAND", completion, NO_COMPLETION_COMMAND);
  put("next_command", "NEXT_COMMAND", next, NO_NEXT_COMMAND);
  put("exit_command", "EXIT_COMMAND", exit, NO_COMPLETION_COMMAND);
}

Json TemplateSection::to_dict() const {
  Json out = Json::object();
  out["content"] = content;
  out["output_file"] = output_file;
  out["format"] = format;
  put_if(out, "placeholders", placeholders);
  return out;
}

Json SwarmTask::to_dict() const {
  Json out = Json::object();
  out["task_id"] = task_id;
  out["instruction"] = instruction;
  out["tier"] = tier;
  put_record_if(out, "mcp_call", mcp_call);
  put_if(out, "context", context);
  put_record_if(out, "guardrails", guardrails);
  put_texts_if(out, "depends_on", depends_on);
  if (timeout_seconds != DEFAULT_TIMEOUT_SECONDS) out["timeout_seconds"] = timeout_seconds;
  return out;
}

Json SwarmSection::to_dict() const {
  Json out = Json::object();
  out["type"] = type;
  out["tasks"] = records(tasks);
  out["max_concurrent"] = max_concurrent;
  out["failure_policy"] = failure_policy;
  put_if(out, "merge", merge);
  put_if(out, "tier_mapping", tier_mapping);
  put_record_if(out, "next_after_merge", next_after_merge);
  return out;
}

namespace {

// Seven keys are written for each answer and four only when set; a new key in answer_dict raises
// this count.
constexpr std::size_t ANSWER_KEYS = 11;

// The answer's keys in their order; `context` and `output` as given (a copy
// or a moved value).
Json answer_dict(const SkillResponse& r, Json context, std::optional<Json> output) {
  Json out = util::object_with_room(ANSWER_KEYS);
  out["meta"] = r.meta.to_dict();
  out["context"] = std::move(context);
  out["pre_validation"] = r.pre_validation.to_dict();
  out["execution_flow"] = records(r.execution_flow);
  out["prompt"] = r.prompt.to_dict();
  out["post_validation"] = r.post_validation.to_dict();
  out["next"] = r.next.to_dict();
  put_record_if(out, "guardrails", r.guardrails);
  if (output) out["output"] = std::move(*output);
  put_record_if(out, "template", r.template_);
  put_record_if(out, "swarm", r.swarm);
  return out;
}

}  // namespace

Json SkillResponse::to_dict() const& { return answer_dict(*this, context, output); }

// A response about to be dropped gives up its context and output without a copy, while the
// overload above copies both. This works because answer_dict reads neither member through `r`;
// only its parameters hold them after the moves.
Json SkillResponse::to_dict() && { return answer_dict(*this, std::move(context), std::move(output)); }

std::string SkillResponse::to_json(std::optional<int> indent) const {
  const Json dict = to_dict();
  if (!indent) return util::to_json_compact(dict);
  // A negative indentation lays out lines like 0, without leading blanks.
  return util::to_json(dict, *indent < 0 ? 0 : *indent);
}

// Carries the failure as a single failed check in pre_validation, with the message and the
// recovery there; without a recovery the check leaves that key out. The prompt is empty and the
// next section is terminal, so no follow-up call is offered. total_stages is 1 whatever stage is
// given.
SkillResponse SkillResponse::error(const std::string& skill, long long stage, const std::string& error_code,
                                   const std::string& message, const std::optional<std::string>& recovery) {
  return SkillResponse{
      .meta = ResponseMeta{.version = "1.0.0",
                           .skill = skill,
                           .stage = stage,
                           .stage_id = stage_id_for(stage),
                           .title = "Error",
                           .status = "error",
                           .total_stages = 1,
                           .error_code = error_code},
      .context = Json::object(),
      .pre_validation = ValidationSection{.status = "failed",
                                          .checks = {ValidationResult{.name = "error",
                                                                      .status = "failed",
                                                                      .message = message,
                                                                      .severity = "error",
                                                                      .recovery = recovery}}},
      .execution_flow = {},
      .prompt = PromptSection{.rendered_content = ""},
      .post_validation = ValidationSection::skipped(),
      .next = NextSection::terminal(),
  };
}

}  // namespace quenz_brolt::core::answer
