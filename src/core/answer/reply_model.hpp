// The stage answer: the one structured document a stage request gets back,
// assembled from section records, with its fixed JSON form.
//
// Every record is a plain value: fields in a fixed order with defaults,
// nothing checked. `to_dict()` builds the record's JSON object (required keys
// always, optional keys only when set; the orders differ from the fields in
// places); `SkillResponse::to_json` turns the whole answer into JSON text.
#pragma once

#include "util/clock.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::core::answer {

// A stage number as the answer writes its id: at least two digits, zero
// padded (3 -> "03", 12 -> "12", 123 -> "123").
std::string stage_id_for(long long stage);

// Metadata of an answer. `version`, `skill`, `stage`, `stage_id`, `title`
// and `status` ("ok", "error", "blocked") are required.
struct ResponseMeta {
  std::string version{};
  std::string skill{};
  long long stage = 0;
  std::string stage_id{};  // the stage number with at least two digits ("03")
  std::string title{};
  std::string status{};
  long long total_stages = 1;
  // Creation time in UTC, Python isoformat ("...T03:04:05.123456+00:00").
  std::string timestamp = util::iso_utc(util::now());
  std::optional<std::string> error_code{};
  std::optional<std::string> scope{};
  std::optional<long long> chunk{};
  std::optional<long long> total_chunks{};

  util::Json to_dict() const;
};

// One check. `status`: "passed", "failed", "skipped" or "pending";
// `severity`: "error", "warning" or "info". Written with `name` under "check".
struct ValidationResult {
  std::string name{};
  std::string status{};
  std::string message{};
  std::string severity = "error";
  std::optional<std::string> recovery{};

  util::Json to_dict() const;
};

// A group of checks with an overall status.
struct ValidationSection {
  std::string status{};
  std::vector<ValidationResult> checks{};

  util::Json to_dict() const;

  // Empty sections with a fixed status.
  static ValidationSection passed();
  static ValidationSection skipped();
  static ValidationSection pending();
};

// One step of the execution flow. `type`: "action", "input_required",
// "input_loop", "conditional", "fan_out", "merge", "loop", "parallel",
// "decision". `blocking` is written only when true.
struct ExecutionStep {
  long long step = 0;
  std::string type{};
  std::string instruction{};
  std::optional<std::string> name{};
  std::optional<std::string> condition{};
  std::optional<std::string> id{};
  std::optional<std::string> prompt{};
  bool blocking = false;
  std::optional<std::string> output_variable{};
  std::optional<std::string> tier{};
  std::optional<long long> max_concurrency{};
  std::optional<std::string> merge_strategy{};

  util::Json to_dict() const;
};

// The prompt; `rendered_content` is the text the agent follows.
struct PromptSection {
  std::string rendered_content{};
  std::optional<std::string> role{};
  std::optional<std::string> preamble{};
  std::optional<std::string> instructions{};

  util::Json to_dict() const;
};

// Glob patterns of files the agent may and must not touch.
struct FileRestrictions {
  std::vector<std::string> allowed_patterns{};
  std::vector<std::string> forbidden_patterns{};

  util::Json to_dict() const;
};

// Constraints on the agent. `read_only` is written only when true.
struct Guardrails {
  std::optional<std::vector<std::string>> allowed_tools{};
  std::optional<std::vector<std::string>> forbidden_actions{};
  std::optional<FileRestrictions> file_restrictions{};
  bool read_only = false;

  util::Json to_dict() const;
};

// One call of a tool of the tool server; `params` keeps its own key order.
struct MCPToolCall {
  std::string tool{};
  util::Json params = util::Json::object();

  util::Json to_dict() const;
};

// Another possible next stage.
struct NextAlternative {
  long long stage = 0;
  MCPToolCall mcp{};
  std::string condition{};

  util::Json to_dict() const;
};

// What a next call carries besides its stage and feature folder: the user's
// input and the run's arguments (name -> value, in order), so that the next
// stage sees what this one was given.
struct NextArguments {
  std::optional<std::string> user_input{};
  util::Json run_arguments = util::Json::object();
};

// What to do after the stage: a tool call (answers to tool requests) or a
// command line (every other request). `auto_continue` is always written.
struct NextSection {
  bool workflow_complete = false;
  std::optional<long long> stage{};
  std::optional<std::string> stage_id{};
  bool auto_continue = false;
  std::optional<std::string> auto_continue_instruction{};
  std::optional<MCPToolCall> mcp{};
  std::optional<std::string> command{};
  std::optional<std::vector<NextAlternative>> alternatives{};

  util::Json to_dict() const;

  // Deprecated: read `workflow_complete`.
  bool is_terminal() const { return workflow_complete; }

  // The next section of a workflow's last stage.
  static NextSection terminal();

  // The next section pointing to `stage`: the tool call
  // quenz_brolt_execute_stage when `source` is exactly "mcp", else the
  // command line "quenz-brolt <skill> --stage=<n>[ --feature=<dir>]", the
  // workflow id and folder shell-quoted where they need it. An empty folder
  // counts as none. With `auto_continue` the section carries an instruction
  // naming the tool call in both forms.
  static NextSection continue_to(long long stage, const std::string& skill,
                                 const std::optional<std::string>& feature_dir = std::nullopt,
                                 const std::string& source = "mcp", bool auto_continue = false,
                                 const NextArguments& carried = {});
};

// The run arguments a next call carries from a call's workflow arguments:
// all but the feature description, the ticket and the agent's capabilities;
// with `advance` (the next stage goes back: a loop), "iterations" raised by
// one (1 when not given).
util::Json carried_arguments(const util::Json& cli_args, bool advance);

// "quenz-brolt <skill> --stage=N", then " --feature=<folder>", " --input=..."
// and one " --name=value" per run argument ("_" written "-"; a true flag
// alone), every value shell-quoted where a shell would change it.
std::string stage_command_line(const std::string& skill, long long stage, const std::optional<std::string>& feature_dir,
                               const NextArguments& carried = {});

// A recovery command that reruns this workflow without naming a stage names
// the stage it recovers: "quenz-brolt specify --feature=x" at stage 3 becomes
// "quenz-brolt specify --stage=3 --feature=x"; any other command stays.
std::string recovery_naming_stage(std::string_view recovery, std::string_view skill, long long stage);

// What a prompt's {{completion_command}}, {{next_command}} and
// {{exit_command}} read where the answer has no such command.
inline constexpr const char* NO_COMPLETION_COMMAND = "(none: this run records no progress)";
inline constexpr const char* NO_NEXT_COMMAND = "(none: the workflow ends here)";

// A tool call as one readable line: tool(key='value', ...).
std::string tool_call_text(const std::string& tool, const util::Json& params);
// The next section's call as one line: its command line, else its tool call;
// none when the workflow ends.
std::optional<std::string> next_call_text(const NextSection& next);

// Sets completion_command, next_command and exit_command (and their
// upper-case forms) in a prompt's values: the given line, else the text for
// none.
void put_answer_commands(util::Json& values, const std::optional<std::string>& completion,
                         const std::optional<std::string>& next, const std::optional<std::string>& exit);

// A template for the agent to fill (placeholders in double braces).
struct TemplateSection {
  std::string content{};
  std::string output_file{};
  std::string format = "markdown";
  std::optional<util::Json> placeholders{};  // placeholder name -> hint

  util::Json to_dict() const;
};

// One task for a sub-agent. `tier`: "fast", "balanced" or "powerful".
// `timeout_seconds` is written only when it differs from 300.
struct SwarmTask {
  std::string task_id{};
  std::string instruction{};
  std::string tier = "fast";
  std::optional<MCPToolCall> mcp_call{};
  std::optional<util::Json> context{};
  std::optional<Guardrails> guardrails{};
  std::optional<std::vector<std::string>> depends_on{};
  long long timeout_seconds = 300;

  util::Json to_dict() const;
};

// The plan for sub-agents. `type`: "between_stage" or "within_stage";
// `failure_policy`: "continue" or "fail_fast".
struct SwarmSection {
  std::string type{};
  std::vector<SwarmTask> tasks{};
  long long max_concurrent = 10;
  std::optional<util::Json> merge{};
  std::string failure_policy = "continue";
  std::optional<util::Json> tier_mapping{};  // abstract tier -> model
  std::optional<NextSection> next_after_merge{};

  util::Json to_dict() const;
};

// The stage answer. The first seven fields are required.
struct SkillResponse {
  ResponseMeta meta{};
  util::Json context = util::Json::object();
  ValidationSection pre_validation{};
  std::vector<ExecutionStep> execution_flow{};
  PromptSection prompt{};
  ValidationSection post_validation{};
  NextSection next{};
  std::optional<Guardrails> guardrails{};
  std::optional<util::Json> output{};
  std::optional<TemplateSection> template_{};
  std::optional<SwarmSection> swarm{};

  util::Json to_dict() const&;
  // The same from an answer that is no longer needed: its context and output
  // are moved into the dictionary, not copied.
  util::Json to_dict() &&;

  // The JSON text: indented by `indent` blanks per level (2 by default), or
  // one line when `indent` is absent; plain ASCII, no final line feed.
  std::string to_json(std::optional<int> indent = 2) const;

  // A complete answer that reports one error: status "error", a single
  // failed check named "error", a skipped post-validation, a terminal next.
  static SkillResponse error(const std::string& skill, long long stage, const std::string& error_code,
                             const std::string& message,
                             const std::optional<std::string>& recovery = std::nullopt);
};

}  // namespace quenz_brolt::core::answer
