/*
 * Turns a request for one workflow stage into a complete answer: the rendered prompt, steps, guard
 * results, completion command and next call. The road starts in execute, which normalises the
 * feature folder, loads the stage's fragment, reads the context and flattens it into one value map
 * that guards, output and prompt share. Four early answers leave that road before a prompt is
 * rendered: unreadable fragment, unknown stage, failed guard and dry run. Order matters near the
 * end, because the commands are built first and then put into the value map the prompt is filled
 * from. The situation reader and the cached configuration are the state kept between calls.
 */
#include "core/stage/stage_runner.hpp"

#include "core/assets/parsed_fragments.hpp"
#include "core/assets/prompts.hpp"
#include "core/repo/feature_locator.hpp"
#include "core/repo/utils.hpp"
#include "core/workflow/configs/registry.hpp"
#include "core/workflow/definitions.hpp"
#include "core/workflow/machine.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"
#include "util/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

namespace quenz_brolt::core::stage {

namespace {

using workflow::StageDefinition;
using workflow::WorkflowConfig;
using workflow::configs::get_workflow;

constexpr util::log::Logger LOG{"quenz_brolt.core.stage_runner"};

// These names go into the tool calls built below in place of a command line: convert_cli_to_mcp
// uses both, and the tasks of a between-stage swarm use the first.
constexpr const char* EXECUTE_STAGE_TOOL = "quenz_brolt_execute_stage";
constexpr const char* UPDATE_STAGE_TOOL = "quenz_brolt_update_stage";
constexpr std::string_view AUTO_CONTINUE_MARKER = "[AUTO-CONTINUE]";

// A step type outside this list is logged and replaced by "action" in build_execution_flow, so a
// fragment with a misspelt type still yields a step.
constexpr std::array<std::string_view, 9> STEP_TYPES{"action",   "input_required", "input_loop",
                                                     "conditional", "fan_out",     "merge",
                                                     "loop",     "parallel",       "decision"};
// The statuses convert_cli_to_mcp accepts after filling; with another word no tool call is made.
constexpr std::array<std::string_view, 5> STAGE_STATUSES{"pending", "in_progress", "completed", "failed", "skipped"};
// The context sections in the order in which later ones win.
constexpr std::array<std::string_view, 5> FLAT_SECTIONS{"static", "dynamic", "computed", "tool_state",
                                                        "user_provided"};
// resolve_tiers reads these three keys from the caller's overrides and ignores other keys there.
constexpr std::array<const char*, 3> TIERS{"fast", "balanced", "powerful"};
// Values added to a flat context after it is built: the guard context's
// three, or the wiki folder and the three answer commands with their aliases.
constexpr std::size_t EXTRA_VALUES = 8;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The stage in its text form: the number in decimal, or the word.
std::string stage_text(const answer::Stage& stage) {
  if (const auto* n = std::get_if<std::int64_t>(&stage)) return std::to_string(*n);
  return std::get<std::string>(stage);
}

// A stage of the workflow by number; none for a number no stage can have.
const StageDefinition* stage_by_num(const WorkflowConfig& config, std::int64_t number) {
  // The range check must come before the narrowing cast: 4294967297 cast to a 32-bit int becomes 1
  // and would find stage 1.
  if (number < INT_MIN || number > INT_MAX) return nullptr;
  return config.get_stage_by_num(static_cast<int>(number));
}

// A JSON integer that is not a boolean, within 64 bits.
std::optional<long long> plain_integer(const Json* value) {
  // is_number_integer holds for signed and unsigned storage but not for floats or booleans, so 3
  // passes while 3.0 and true give none.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    // Values above 9223372036854775807 give none here, where a plain cast would turn them
    // negative. positive_count clamps the same values instead.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) return std::nullopt;
    return static_cast<long long>(n);
  }
  return value->get<std::int64_t>();
}

// A count of at least 1 given as a JSON integer (not a boolean); numbers
// beyond 64 bits count as the largest one.
std::optional<long long> positive_count(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n == 0) return std::nullopt;
    // The comparison is done in unsigned 64 bits, so 18446744073709551615 comes out as
    // 9223372036854775807 and not as -1. A limit that is too large thus still works as a limit.
    return static_cast<long long>(std::min<std::uint64_t>(n, std::numeric_limits<long long>::max()));
  }
  const auto n = value->get<std::int64_t>();
  return n >= 1 ? std::optional<long long>(n) : std::nullopt;
}

// An empty text is returned as a value here; given_text is the variant that treats empty as
// missing. A number or other non-text value gives none and is not converted.
std::optional<std::string> text_of(const Json& mapping, std::string_view key) {
  const Json* value = util::member(mapping, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A null pointer or a value that is not a list gives an empty result, so callers can pass the
// outcome of a lookup directly. Items that are not text are dropped without a record, and the rest
// keep their order.
std::vector<std::string> texts_of(const Json* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Json& item : *list) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// Python's type name of a value, for debug records.
const char* python_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "object";
  }
}

// The value of leading ASCII digits; none without digits or beyond 64 bits.
std::optional<long long> leading_number(std::string_view text) {
  // The digits are counted first because from_chars would also accept a minus sign: "-5" stops at
  // end = 0 and gives none. For "03-plan" the count is 2 and the value 3; leading zeros do no
  // harm.
  std::size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  long long value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
  // A run of digits too long for 64 bits sets an error code in ec and is answered with none, so
  // value is not used in that case.
  if (end == 0 || ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  return value;
}

// Groups: 1 workflow, 2 stage id, 3 status, 4 the comma-separated artifacts. The options are
// recognised in this order only, and group 4 ends at the first white space, so a list must be
// written as "a.md,b.md". The expression is compiled once, on first use.
const util::Regex& update_form() {
  static const util::Regex re(
      R"(quenz-brolt\s+update-stage\s+(\S+)\s+(\S+)\s+--status\s+(\S+)(?:\s+--artifacts\s+(\S+))?)");
  return re;
}

// Groups: 1 workflow, 2 the stage digits, 3 the feature folder if given. Both "--stage=3" and
// "--stage 3" fit, since the separator is a run of "=" and white space.
const util::Regex& stage_form() {
  static const util::Regex re(R"(quenz-brolt\s+(\S+)\s+--stage[=\s]+([0-9]+)(?:\s+--feature[=\s]+(\S+))?)");
  return re;
}

// The end of the text or white space at `at`.
bool word_ends(std::string_view s, std::size_t at) { return at == s.size() || util::utf8::white_space_at(s, at) > 0; }

// The position behind "quenz-brolt update-stage" at the start of the
// command (any white space between), or npos.
std::size_t after_update_stage(std::string_view command) {
  constexpr std::string_view PROGRAM = "quenz-brolt";
  constexpr std::string_view UPDATE = "update-stage";
  if (!command.starts_with(PROGRAM)) return std::string_view::npos;
  const std::size_t at = util::utf8::white_space_end(command, PROGRAM.size());
  // When no white space follows the program name, at still equals its length and the command is
  // refused. For "quenz-brolt update-stage 01" at is 12 and the result 24. The character behind
  // that is not checked here, so "update-stages" also yields 24; callers test for a word end or
  // white space themselves.
  if (at == PROGRAM.size() || !command.substr(at).starts_with(UPDATE)) return std::string_view::npos;
  return at + UPDATE.size();
}

// Whether a command runs update-stage, in either form.
bool is_update_command(std::string_view command) {
  const std::size_t at = after_update_stage(command);
  return at != std::string_view::npos && word_ends(command, at);
}

// Whether update-stage records into wikiforge ("wikiforge" or "--prompt
// wikiforge" first).
bool is_wiki_update(std::string_view command) {
  const std::size_t behind = after_update_stage(command);
  if (behind == std::string_view::npos) return false;
  std::size_t at = util::utf8::white_space_end(command, behind);
  // Nothing but white space may follow the command word; equality means the text ended there or
  // the word went on, as in "update-stages".
  if (at == behind) return false;
  constexpr std::string_view PROMPT = "--prompt";
  constexpr std::string_view WIKI = "wikiforge";
  if (command.substr(at).starts_with(PROMPT)) {
    std::size_t value = at + PROMPT.size();
    // Skips a mixed run of "=" and white space after the option, so "--prompt=wikiforge" and
    // "--prompt wikiforge" both leave value at the "w".
    while (value < command.size()) {
      if (command[value] == '=') {
        ++value;
      } else if (const std::size_t n = util::utf8::white_space_at(command, value)) {
        value += n;
      } else {
        break;
      }
    }
    // Without a separator, as in "--promptwikiforge", at stays on the dashes and the comparison
    // below fails. With one, at moves to the option's value: for "quenz-brolt update-stage
    // --prompt=wikiforge" it goes from 25 to 34.
    if (value > at + PROMPT.size()) at = value;
  }
  return command.substr(at).starts_with(WIKI) && word_ends(command, at + WIKI.size());
}

// Whether a command names the option ("--feature", "--wiki-dir") itself,
// after white space and followed by "=", white space or the end.
bool names_option(std::string_view command, std::string_view option) {
  // The scan goes byte by byte and tests an option wherever white space precedes it. An option at
  // the very start of the text is therefore not found, and "--feature-x" is no match for
  // "--feature" because "-" follows the name.
  for (std::size_t i = 0; i < command.size(); ++i) {
    const std::size_t n = util::utf8::white_space_at(command, i);
    if (n == 0 || !command.substr(i + n).starts_with(option)) continue;
    const std::size_t after = i + n + option.size();
    if (after == command.size() || command[after] == '=' || util::utf8::white_space_at(command, after) > 0) return true;
  }
  return false;
}

// The command with " <option>=<value>" added, before a trailing comment
// (white space and "#").
std::string with_option(std::string_view command, std::string_view option, std::string_view value) {
  // Without a comment the option goes to the end. Otherwise at becomes the start of the white
  // space before "#", so "cmd 01  # note" becomes "cmd 01 --feature=x  # note"; placed after the
  // "#", the shell would ignore it. A "#" inside a word, as in "a#b", does not count.
  std::size_t at = command.size();
  for (std::size_t i = 0; i < command.size();) {
    if (util::utf8::white_space_at(command, i) == 0) {
      ++i;
      continue;
    }
    const std::size_t end = util::utf8::white_space_end(command, i);
    if (end < command.size() && command[end] == '#') {
      at = i;
      break;
    }
    // A whole run of white space is skipped at once. end lies beyond i here because white space
    // was found at i, so the loop moves on.
    i = end;
  }
  return std::string(command.substr(0, at)) + " " + std::string(option) + "=" + util::shell_quote(value) +
         std::string(command.substr(at));
}

// A non-empty text member of a mapping.
std::optional<std::string> given_text(const Json& mapping, std::string_view key) {
  // Empty text counts as missing, which lets callers fall back to a default or leave an option out
  // with one test.
  const Json* value = util::member(mapping, key);
  if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// The whole name must fit: a lower-case letter first, then lower-case letters, digits, "_" or "-".
// convert_cli_to_mcp applies it after placeholders are filled, so a leftover "{name}" is refused
// as well.
bool is_workflow_name(std::string_view name) {
  static const util::Regex re("[a-z][a-z0-9_-]*");
  return re.fullmatch(name).has_value();
}

// One or two digits, optionally followed by "-" and a lower-case slug: "3" and "01-plan" fit,
// "100" and "01-Plan" do not.
bool is_stage_id(std::string_view id) {
  static const util::Regex re("[0-9]{1,2}(?:-[a-z0-9_-]+)?");
  return re.fullmatch(id).has_value();
}

}  // namespace

// Builds what the situation reader needs from the request and the fragment. User input is wrapped
// as {"input": text} and left unset when empty. The static and dynamic parts start as an empty
// object and an empty list, and are replaced as they stand when the fragment's context names them.
context::ContextRequest stage_context_request(std::string_view skill, const std::optional<std::string>& feature_dir,
                                     const std::optional<std::string>& user_input, const assets::ParsedHeadblock& parsed,
                                     const Json& cli_args) {
  context::ContextRequest inputs;
  inputs.feature_dir = feature_dir;
  inputs.skill = std::string(skill);
  if (user_input && !user_input->empty()) {
    inputs.user_input = Json::object();
    inputs.user_input["input"] = *user_input;
  }
  inputs.static_context = Json::object();
  inputs.dynamic_spec = Json::array();
  if (!parsed.context.empty()) {
    if (const Json* s = util::member(parsed.context, "static")) inputs.static_context = *s;
    if (const Json* d = util::member(parsed.context, "dynamic")) inputs.dynamic_spec = *d;
  }
  inputs.cli_args = cli_args;
  return inputs;
}

// Decides whether a run may carry a completion command at all; output_with strips it otherwise. A
// stateless workflow keeps none, even if it were also listed as flexible. A flexible one keeps it
// only with a feature folder that exists, as there is nowhere to record otherwise. Other workflows
// keep it without a look at the folder.
bool keeps_completion(std::string_view skill, const std::optional<std::string>& feature_dir) {
  if (one_of(STATELESS_WORKFLOWS, skill)) return false;
  if (!one_of(FLEXIBLE_COMMANDS, skill)) return true;
  // A name with a NUL byte counts as absent before the file system is asked, since system calls
  // would take the path to end at that byte.
  return feature_dir && !feature_dir->empty() && feature_dir->find('\0') == std::string::npos &&
         util::path_exists(*feature_dir);
}

// Adds the run's own folders to an update-stage command and returns other commands unchanged. An
// option the command already names is left alone, so calling this on its own result adds nothing
// more. The wiki folder is added just for updates of wikiforge, after the feature folder.
std::string finish_command_line(std::string_view command, const std::optional<std::string>& feature_dir,
                                const std::optional<std::string>& wiki_dir) {
  std::string line(command);
  if (!is_update_command(line)) return line;
  // Run as printed, update-stage records into the checked-out branch's
  // feature and the default wiki, which need not be this run's.
  if (feature_dir && !feature_dir->empty() && !names_option(line, "--feature")) {
    line = with_option(line, "--feature", *feature_dir);
  }
  if (wiki_dir && !wiki_dir->empty() && is_wiki_update(line) && !names_option(line, "--wiki-dir")) {
    line = with_option(line, "--wiki-dir", *wiki_dir);
  }
  return line;
}

// The command that leaves a loop: it marks the last stage as skipped. A workflow with a terminal
// stage ends by itself and gets none.
std::optional<std::string> loop_exit_command(std::string_view skill, const std::optional<std::string>& feature_dir) {
  const WorkflowConfig* config = get_workflow(skill);
  // The test for an empty stage list is needed on its own, because is_loop_workflow answers true
  // for an empty list and back() on it would be undefined.
  if (config == nullptr || config->stages().empty() || !is_loop_workflow(*config)) return std::nullopt;
  return finish_command_line("quenz-brolt update-stage " + util::shell_quote(skill) + " " +
                                 answer::stage_id_for(config->stages().back().stage_num) + " --status skipped",
                             feature_dir, std::nullopt);
}

// True up to and including the stage that creates the folder. If stage 2 creates it, stages 1 and
// 2 precede the feature and stage 3 does not. An unknown workflow answers false.
bool precedes_feature(std::string_view skill, std::int64_t stage) {
  const WorkflowConfig* config = get_workflow(skill);
  if (config == nullptr) return false;
  return std::any_of(config->stages().begin(), config->stages().end(),
                     [stage](const StageDefinition& s) { return s.creates_folder && stage <= s.stage_num; });
}

// A workflow counts as a loop when no stage of it is terminal; with no stages at all that holds
// too.
bool is_loop_workflow(const WorkflowConfig& config) {
  return std::none_of(config.stages().begin(), config.stages().end(),
                      [](const StageDefinition& stage) { return stage.is_terminal; });
}

// None for workflows other than wikiforge, so that execute adds no wiki_dir value there. A missing
// or empty argument gives the default folder "wiki".
std::optional<std::string> wiki_folder_value(std::string_view skill, const Json& cli_args) {
  if (skill != "wikiforge") return std::nullopt;
  const auto given = given_text(cli_args, "wiki_dir");
  return given ? util::display_path(fs::path(*given)) : std::string("wiki");
}

// ---- construction and the road -------------------------------------------------

SkillExecutor::SkillExecutor(std::optional<fs::path> repo_root)
    : repo_root_(repo_root ? std::move(*repo_root) : repo::find_repo_root()), situation_reader_(repo_root_) {}

// Raises util::InvalidValueError for an unusable feature folder; a broken fragment, an unknown
// stage and a failed guard come back as error answers instead. A caller therefore has to handle
// both the exception and a meta status of "error".
answer::SkillResponse SkillExecutor::execute(const answer::SkillRequest& given) {
  if (given.feature_dir && !given.feature_dir->empty() && !is_safe_relative_path(*given.feature_dir)) {
    throw util::InvalidValueError("Invalid feature_dir path: " + *given.feature_dir);
  }
  // The folder is carried in one form, relative to the root, into every
  // command, prompt and path of the answer.
  answer::SkillRequest request = given;
  // Set anew on each call, so the read-only state of a dry run does not carry over into the next
  // request of the same executor.
  situation_reader_.set_read_only(read_only_ || request.dry_run);
  if (request.feature_dir && !request.feature_dir->empty()) {
    std::string relative = util::lexical_relative(*request.feature_dir, repo_root_);
    // The relative form is taken over only if it passes the same check as the given one; otherwise
    // the folder stays as it was given.
    if (is_safe_relative_path(relative)) request.feature_dir = std::move(relative);
  }
  // The resolved folder goes into the context request, while request.feature_dir stays as the
  // caller gave it. A folder found by detection therefore reaches later steps through the
  // context's "computed" section and not through the request.
  const std::optional<std::string> resolved_feature_dir = resolve_feature_dir(request);

  bool found = false;
  std::shared_ptr<const assets::ParsedHeadblock> loaded;
  try {
    loaded = load_headblock(request, &found);
  } catch (const util::InvalidValueError& e) {
    return build_headblock_error_response(request, e.what());
  }
  // The stage is unknown only when both sources lack it. A stage that is defined but has no
  // fragment goes on with an empty one, and a fragment without a definition is served as well.
  if (!found && stage_definition(request) == nullptr) return build_stage_not_found_response(request);
  // The reference stays valid because loaded shares ownership of the fragment until execute
  // returns.
  const assets::ParsedHeadblock& parsed = *loaded;

  Json context = situation_reader_.load_context(
      stage_context_request(request.skill, resolved_feature_dir, request.user_input, parsed, request.cli_args));

  // One flat view serves the guards, the prompt and the output.
  const Json flat = flatten_context(context);
  answer::ValidationSection pre_validation = pre_validation_with(request, context, flat, &parsed);
  // Only "failed" ends the run. "pending" checks travel on in the answer for the agent to carry
  // out.
  if (pre_validation.status == "failed") return build_error_response(request, context, std::move(pre_validation));
  // The dry run leaves after the guards, so it reports a failing guard just as a real run does,
  // but no output, template or prompt is built for it.
  if (request.dry_run) return build_dry_run_response(request, context, std::move(pre_validation));

  // The prompt shows the commands the answer carries, so they are built first.
  Json values = flat;
  // Written into a copy, after the guards have read flat, so the wiki folder is a value for
  // template, output and prompt but not for guards.
  if (auto wiki_dir = wiki_folder_value(request.skill, request.cli_args)) values["wiki_dir"] = *wiki_dir;
  std::vector<answer::ExecutionStep> execution_flow = build_execution_flow(parsed);
  std::optional<answer::Guardrails> guardrails = build_guardrails(parsed);
  answer::NextSection next = build_next_section(request, parsed);
  answer::ValidationSection post_validation = build_post_validation(parsed);
  std::optional<answer::TemplateSection> template_ = build_template(parsed);
  if (template_) {
    // If the file name cannot be filled, its unfilled text is kept and the template is still
    // delivered.
    template_->output_file = util::py_format_map(template_->output_file, values).value_or(template_->output_file);
  }
  // Must follow the wiki_dir value above, which the output's texts may name, and precede
  // put_answer_commands, which takes the completion command out of the finished output.
  std::optional<Json> output = output_with(request, context, values, parsed);
  answer::put_answer_commands(values, completion_text(output), answer::next_call_text(next),
                              exit_text(request, context, output));
  // Has to come after put_answer_commands: the prompt is filled from values, and the completion,
  // next and exit commands are placed there by that call.
  answer::PromptSection prompt = prompt_section_with(values, parsed);
  std::optional<answer::SwarmSection> swarm = build_swarm_section(request, parsed);


  answer::ResponseMeta meta{.version = SCHEMA_VERSION,
                    .skill = request.skill,
                    .stage = effective_stage(request),
                    .stage_id = format_stage_id(request.stage),
                    .title = parsed.title && !parsed.title->empty() ? *parsed.title : get_stage_title(request, context),
                    .status = "ok",
                    .total_stages = get_total_stages(request.skill),
                    .scope = request.scope,
                    .chunk = request.chunk};
  return answer::SkillResponse{.meta = std::move(meta),
                       .context = std::move(context),
                       .pre_validation = std::move(pre_validation),
                       .execution_flow = std::move(execution_flow),
                       .prompt = std::move(prompt),
                       .post_validation = std::move(post_validation),
                       .next = std::move(next),
                       .guardrails = std::move(guardrails),
                       .output = std::move(output),
                       .template_ = std::move(template_),
                       .swarm = std::move(swarm)};
}

// ---- small steps -----------------------------------------------------------------

std::int64_t SkillExecutor::effective_stage(const answer::SkillRequest& request) {
  // A stage given as a word counts as stage 1 for lookups, guards and the next stage; its own text
  // survives in format_stage_id.
  const auto* n = std::get_if<std::int64_t>(&request.stage);
  return n ? *n : 1;
}

std::string SkillExecutor::format_stage_id(const answer::Stage& stage) {
  if (const auto* n = std::get_if<std::int64_t>(&stage)) return answer::stage_id_for(*n);
  return std::get<std::string>(stage);
}

// Null for an unknown workflow as well as for a number the workflow does not have. The result
// points into the workflow's configuration and must not be deleted.
const StageDefinition* SkillExecutor::stage_definition(const answer::SkillRequest& request) {
  const WorkflowConfig* config = get_workflow(request.skill);
  return config ? stage_by_num(*config, effective_stage(request)) : nullptr;
}

bool SkillExecutor::is_safe_relative_path(std::string_view path) const {
  return situation_reader_.paths().resolve_inside(path).has_value();
}

// The folder named in the request wins. Standalone and flexible commands get none by themselves,
// since they need no feature.
std::optional<std::string> SkillExecutor::resolve_feature_dir(const answer::SkillRequest& request) {
  if (request.feature_dir && !request.feature_dir->empty()) return request.feature_dir;
  if (one_of(STANDALONE_COMMANDS, request.skill) || one_of(FLEXIBLE_COMMANDS, request.skill)) return std::nullopt;
  // Stages up to the one that creates the folder must not adopt the folder detection would find,
  // or a new feature would start out in the current one.
  if (precedes_feature(request.skill, effective_stage(request))) return std::nullopt;
  const auto found = current_feature_dir();
  if (!found) return std::nullopt;
  return found->string();
}

std::optional<fs::path> SkillExecutor::current_feature_dir() {
  return repo::find_feature_dir(repo_root_, situation_reader_.load_config(), &situation_reader_.paths());
}

// A fragment named in the stage's definition wins over the id formed from the number, so a stage
// can use a file whose name does not follow from its number.
std::string SkillExecutor::get_stage_fragment_id(const answer::SkillRequest& request) {
  const StageDefinition* stage = stage_definition(request);
  if (stage != nullptr && !stage->fragment.empty()) return stage->fragment;
  return format_stage_id(request.stage);
}

// Three outcomes: the fragment with found set to true, an empty fragment with found left false
// when none exists, and util::InvalidValueError when loading fails otherwise. Callers that treat a
// missing fragment as an error must look at found. The pointer may be null if that does not
// matter.
std::shared_ptr<const assets::ParsedHeadblock> SkillExecutor::load_headblock(const answer::SkillRequest& request,
                                                                             bool* found) const {
  if (found != nullptr) *found = false;
  try {
    auto parsed = assets::load_parsed_fragment(request.skill, get_stage_fragment_id(request));
    if (found != nullptr) *found = true;
    return parsed;
  } catch (const util::NotFoundError&) {
    // This handler has to stand before the general one, as handlers are tried in order and a
    // missing fragment is not a parse failure.
    return std::make_shared<const assets::ParsedHeadblock>("", Json::object());
  } catch (const std::exception& e) {
    const std::string what = "Failed to parse headblock for " + request.skill + " stage " + stage_text(request.stage);
    LOG.error(what + ": " + e.what());
    throw util::InvalidValueError(what + ": " + e.what());
  }
}

std::string SkillExecutor::get_stage_title(const answer::SkillRequest& request, const Json& /*context*/) {
  const StageDefinition* stage = stage_definition(request);
  if (stage != nullptr && !stage->title.empty()) return stage->title;
  return "Stage " + stage_text(request.stage);
}

// A workflow without a configuration is counted by its fragments, and an empty or unreadable
// folder counts as one stage, so the fallback does not report zero.
long long SkillExecutor::get_total_stages(const std::string& skill) {
  if (const WorkflowConfig* config = get_workflow(skill)) return static_cast<long long>(config->total_stages());
  try {
    const auto fragments = assets::list_fragments(skill);
    return fragments.empty() ? 1 : static_cast<long long>(fragments.size());
  } catch (const util::OsError& e) {
    LOG.debug("Failed to list fragments for '" + skill + "': " + e.what());
    return 1;
  }
}

// ---- context and pre-validation ------------------------------------------------------

Json SkillExecutor::flatten_context(const Json& context) {
  std::size_t given = 0;
  for (std::string_view name : FLAT_SECTIONS) {
    if (const Json* section = util::member(context, name); section != nullptr && section->is_object()) {
      // Keys that occur in several sections are counted each time, which makes this an upper
      // bound. Sections of 3 and 2 entries reserve 2 * 5 + 8 = 18 places.
      given += section->size();
    }
  }
  // Room for every key and its alias: the members never move, so they can be
  // read by position while aliases are added.
  Json flat = util::object_with_room(2 * given + EXTRA_VALUES);
  for (std::string_view name : FLAT_SECTIONS) {
    const Json* section = util::member(context, name);
    if (section == nullptr || !section->is_object()) continue;
    // A repeated key is overwritten in place: it keeps the position of its first section and takes
    // the value of the last.
    for (const auto& [key, value] : section->items()) flat[key] = value;
  }
  // Aliases take the values the keys had before any alias was set: a key
  // that an earlier key's alias replaces keeps its own value aside first.
  const auto member = [&flat](std::size_t i) -> auto& { return *(flat.get_ref<Json::object_t&>().begin() + i); };
  // Taken before aliases are appended, so the loops below visit the original members and no alias
  // gets an alias of its own.
  const std::size_t count = flat.size();
  // Sized in advance and not grown afterwards: set_before holds views into these strings, which a
  // reallocation could leave dangling.
  std::vector<std::string> aliases(count);
  std::vector<std::optional<Json>> kept(count);
  std::unordered_set<std::string_view> set_before;
  for (std::size_t i = 0; i < count; ++i) {
    aliases[i] = util::py_upper(member(i).first);
    // Example with "name" = 1 followed by "NAME" = 2: the alias of "name" is "NAME", so the value
    // 2 is put aside here. The second loop first writes 1 to "NAME" and then restores 2. With the
    // keys in the opposite order nothing is put aside and "NAME" ends as 1, the value of the later
    // key.
    if (set_before.count(member(i).first) != 0) kept[i] = member(i).second;
    set_before.insert(aliases[i]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (kept[i]) {
      flat[aliases[i]] = *kept[i];
    } else if (aliases[i] != member(i).first) {
      // A key that is already upper case has itself as alias and needs no write. Reading the
      // member while assigning is sound because the reserved room keeps members from moving.
      flat[aliases[i]] = member(i).second;
    }
  }
  return flat;
}

Json SkillExecutor::guard_context(const answer::SkillRequest& request, const Json& context) {
  return guard_context_from(request, context, flatten_context(context));
}

// The folder of the request goes before the computed one, and null stands for neither. The three
// keys are written even when they have no value, so a guard finds null and not a stale entry of
// the same name from the context.
Json SkillExecutor::guard_context_from(const answer::SkillRequest& request, const Json& context, Json flat) {
  Json guard = std::move(flat);
  Json feature_dir = nullptr;
  if (request.feature_dir && !request.feature_dir->empty()) {
    feature_dir = *request.feature_dir;
  } else if (const Json* resolved = util::member(context, "computed", "feature_dir")) {
    feature_dir = *resolved;
  }
  guard["feature_dir"] = std::move(feature_dir);
  guard["scope"] = request.scope ? Json(*request.scope) : Json(nullptr);
  guard["chunk"] = request.chunk ? Json(*request.chunk) : Json(nullptr);
  return guard;
}

answer::ValidationSection SkillExecutor::run_pre_validation(const answer::SkillRequest& request, const Json& context,
                                                    const assets::ParsedHeadblock* parsed) const {
  return pre_validation_with(request, context, flatten_context(context), parsed);
}

// Joins two sources. Guards of the workflow are evaluated here and can fail; checks listed in the
// fragment are merely passed on as pending. An unknown workflow or stage has no guards and so
// cannot fail.
answer::ValidationSection SkillExecutor::pre_validation_with(const answer::SkillRequest& request, const Json& context,
                                                     const Json& flat, const assets::ParsedHeadblock* parsed) const {
  std::vector<answer::ValidationResult> checks;
  bool has_failures = false;
  if (const WorkflowConfig* config = get_workflow(request.skill)) {
    const workflow::WorkflowStateMachine machine(*config);
    if (const StageDefinition* stage = stage_by_num(*config, effective_stage(request))) {
      // flat is passed by value, so the three guard keys land in a copy and the caller's map stays
      // fit for the prompt and the output.
      const auto result = machine.can_execute(stage->id, guard_context_from(request, context, flat));
      if (!result.allowed) {
        has_failures = true;
        for (const auto& failure : result.failures) {
          checks.push_back(answer::ValidationResult{
              .name = failure.guard.name,
              .status = "failed",
              .message = failure.message.empty() ? failure.guard.error_message : failure.message,
              .severity = "error",
              .recovery = answer::recovery_naming_stage(failure.guard.recovery_cmd, request.skill, effective_stage(request))});
        }
      }
    }
  }

  bool has_pending = false;
  if (parsed != nullptr && parsed->pre_validation.is_array()) {
    for (const Json& entry : parsed->pre_validation) {
      const Json* check = util::member(entry, "check");
      const std::string name = check ? util::py_str(*check) : "unknown";
      // A check already in the list under this name is dropped. A failed guard thus outranks the
      // fragment's entry, repeated entries appear once, and of several entries without a "check"
      // one "unknown" remains. Guards that passed are not in the list, so their fragment entries
      // stay pending.
      const bool known = std::any_of(checks.begin(), checks.end(), [&](const auto& c) { return c.name == name; });
      if (known) continue;
      has_pending = true;
      const Json* message = util::member(entry, "message");
      const Json* recovery = util::member(entry, "recovery");
      checks.push_back(answer::ValidationResult{
          .name = name,
          .status = "pending",
          .message = message ? util::py_str(*message) : "",
          .severity = "warning",
          .recovery = recovery ? std::optional<std::string>(util::py_str(*recovery)) : std::nullopt});
    }
  }

  // A failure outweighs pending checks; "skipped" means that neither source contributed a result.
  const char* status = has_failures ? "failed" : has_pending ? "pending" : "skipped";
  return answer::ValidationSection{.status = status, .checks = std::move(checks)};
}

// ---- section builders ---------------------------------------------------------------

answer::PromptSection SkillExecutor::build_prompt_section(const answer::SkillRequest& /*request*/, const Json& context,
                                                  const assets::ParsedHeadblock& parsed) const {
  // Renders from the context alone: the wiki folder and the answer commands that execute adds to
  // its values are not available on this path.
  return prompt_section_with(flatten_context(context), parsed);
}

// Expects a map that already holds the answer commands if the prompt is to show them. Absent texts
// stay absent and do not become empty ones.
answer::PromptSection SkillExecutor::prompt_section_with(const Json& values, const assets::ParsedHeadblock& parsed) {
  // The texts guessed from the body are filled as the body is.
  const auto filled = [&values](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return assets::render_prompt(*text, values);
  };
  return answer::PromptSection{.rendered_content = assets::render_prompt(parsed.content, values),
                       .role = filled(parsed.role),
                       .preamble = filled(parsed.preamble),
                       .instructions = filled(parsed.instructions)};
}

// Gives the completion command as text whichever form output_with left it in: a command line is
// returned as it is, and a tool call is written out from its tool and params. Other types give
// none.
std::optional<std::string> SkillExecutor::completion_text(const std::optional<Json>& output) {
  const Json* command = output ? util::member(*output, "completion_command") : nullptr;
  if (command == nullptr) return std::nullopt;
  if (command->is_string()) return command->get<std::string>();
  if (command->is_object()) {
    return answer::tool_call_text(util::text_member(*command, "tool"), util::member_or_null(*command, "params"));
  }
  return std::nullopt;
}

std::optional<std::string> SkillExecutor::exit_text(const answer::SkillRequest& request, const Json& context,
                                                    const std::optional<Json>& output) const {
  // A run that carries no completion command records nothing, so it offers no way to record the
  // end of a loop either.
  if (!completion_text(output)) return std::nullopt;
  auto line = loop_exit_command(request.skill, given_text(util::member_or_null(context, "computed"), "feature_dir"));
  if (!line) return std::nullopt;
  if (request.is_mcp()) {
    // If the line cannot be turned into a tool call, the command line itself is returned, so the
    // agent still gets a way out.
    if (auto call = convert_cli_to_mcp(*line, request)) {
      return answer::tool_call_text(util::text_member(*call, "tool"), util::member_or_null(*call, "params"));
    }
  }
  return line;
}

std::vector<answer::ExecutionStep> SkillExecutor::build_execution_flow(const assets::ParsedHeadblock& parsed) {
  std::vector<answer::ExecutionStep> steps;
  if (!parsed.execution_flow.is_array()) return steps;
  for (const Json& entry : parsed.execution_flow) {
    // The 1-based place in the list, used when an entry has no integer "step". An entry numbered
    // 10 does not shift later ones: the third entry without a number is still step 3.
    const long long position = static_cast<long long>(steps.size()) + 1;
    std::string type = "action";
    if (const Json* given = util::member(entry, "type")) {
      if (given->is_string() && one_of(STEP_TYPES, given->get_ref<const std::string&>())) {
        type = given->get<std::string>();
      } else {
        LOG.debug("Invalid step type '" + util::py_str(*given) + "' in execution flow, defaulting to 'action'");
      }
    }
    std::optional<std::string> prompt = text_of(entry, "prompt");
    std::string instruction;
    if (auto given = text_of(entry, "instruction")) {
      instruction = std::move(*given);
    } else if (type == "input_required" || type == "input_loop") {
      // For the two input types the prompt doubles as the instruction when none is given. It is
      // copied here because the step below takes the original by move.
      instruction = prompt.value_or("");
    }
    // Only a JSON true blocks; the text "true" or the number 1 leaves the step non-blocking.
    const Json* blocking = util::member(entry, "blocking");
    steps.push_back(answer::ExecutionStep{.step = plain_integer(util::member(entry, "step")).value_or(position),
                                  .type = std::move(type),
                                  .instruction = std::move(instruction),
                                  .name = text_of(entry, "name"),
                                  .condition = text_of(entry, "condition"),
                                  .id = text_of(entry, "id"),
                                  .prompt = std::move(prompt),
                                  .blocking = blocking != nullptr && blocking->is_boolean() && blocking->get<bool>(),
                                  .output_variable = text_of(entry, "output_variable")});
  }
  return steps;
}

// An empty mapping gives no guardrails section at all, rather than one with every field at its
// default.
std::optional<answer::Guardrails> SkillExecutor::build_guardrails(const assets::ParsedHeadblock& parsed) {
  const Json& g = parsed.guardrails;
  if (!g.is_object() || g.empty()) return std::nullopt;
  answer::Guardrails out;
  // Set only when the key is present, so an empty tool list remains distinguishable from no list.
  if (const Json* tools = util::member(g, "allowed_tools")) out.allowed_tools = texts_of(tools);
  if (const Json* actions = util::member(g, "forbidden_actions")) out.forbidden_actions = texts_of(actions);
  if (const Json* restrictions = util::member(g, "file_restrictions")) {
    out.file_restrictions = answer::FileRestrictions{.allowed_patterns = texts_of(util::member(*restrictions, "allowed_paths")),
                                             .forbidden_patterns =
                                                 texts_of(util::member(*restrictions, "forbidden_paths"))};
  }
  const Json* read_only = util::member(g, "read_only");
  out.read_only = read_only != nullptr && read_only->is_boolean() && read_only->get<bool>();
  return out;
}

// Two signals are equal in weight: the marker anywhere in the unrendered body, or a JSON true in
// the fragment's next_stage.
bool SkillExecutor::detect_auto_continue(const assets::ParsedHeadblock& parsed) {
  if (parsed.content.find(AUTO_CONTINUE_MARKER) != std::string::npos) return true;
  const Json* flag = util::member(parsed.next_stage, "auto_continue");
  return flag != nullptr && flag->is_boolean() && flag->get<bool>();
}

// Looks for the next stage in falling order of precedence: an explicit end, an explicit stage
// number, then the order of the fragments. With an empty fragment, as in a dry run, the order
// alone decides.
answer::NextSection SkillExecutor::build_next_section(const answer::SkillRequest& request, const assets::ParsedHeadblock& parsed) {
  const bool auto_continue = detect_auto_continue(parsed);
  const auto continue_to = [&](long long stage) -> answer::NextSection {
    // A next stage beyond the run's priority (wikiforge's P1 and P2 runs)
    // ends the run.
    if (const WorkflowConfig* config = get_workflow(request.skill)) {
      const StageDefinition* next = stage_by_num(*config, stage);
      const Json* priority = util::member(request.cli_args, "priority");
      // The priority rule needs both a defined next stage and a textual priority. A next stage the
      // workflow does not define is not filtered here and continues.
      if (next != nullptr && priority != nullptr && priority->is_string() &&
          !WorkflowConfig::within_priority(*next, priority->get_ref<const std::string&>())) {
        return answer::NextSection::terminal();
      }
    }
    // The next call carries what this one was given; going back is a new
    // round of a loop.
    const answer::NextArguments carried{
        .user_input = request.user_input,
        .run_arguments = answer::carried_arguments(request.cli_args, stage <= effective_stage(request))};
    // run_arguments were chosen above by comparing stages: from stage 4 to stage 2 the comparison
    // 2 <= 4 marks a new round, and staying on the same stage counts as one too.
    return answer::NextSection::continue_to(stage, request.skill, request.feature_dir, request.source, auto_continue,
                                            carried);
  };

  if (const Json* terminal = util::member(parsed.next_stage, "is_terminal");
      terminal != nullptr && terminal->is_boolean() && terminal->get<bool>()) {
    return answer::NextSection::terminal();
  }
  // Zero, negative and non-integer numbers are ignored, and the search goes on in the fragment
  // order.
  if (auto stage = positive_count(util::member(parsed.next_stage, "stage"))) return continue_to(*stage);

  // Prompt order: the first fragment after this stage's own whose number is
  // greater (so "01b-..." after "01-..." is no next stage of stage 1).
  const std::int64_t current = effective_stage(request);
  const std::string stage_id = answer::stage_id_for(current);
  try {
    const std::vector<std::string> order = assets::get_stage_order(request.skill);
    // The "-" belongs to the comparison so that stage id "01" finds "01-init" but not "01b-extra".
    const auto own = std::find_if(order.begin(), order.end(), [&](const std::string& id) {
      return id == stage_id || util::starts_with(id, stage_id + "-");
    });
    if (own == order.end()) {
      LOG.debug("Could not determine next stage from prompts: no fragment for stage " + stage_id + " of " +
                request.skill);
      return answer::NextSection::terminal();
    }
    for (auto it = own + 1; it != order.end(); ++it) {
      const auto number = leading_number(*it);
      // Fragments without leading digits are passed over. With the order "01-init", "01b-extra",
      // "02-plan" and current 1, the second gives 1 and is skipped, and the third continues to 2.
      if (number && *number > current) return continue_to(*number);
    }
  } catch (const util::OsError& e) {
    // A listing that fails is only logged at debug level; the answer is still delivered, with no
    // next stage.
    LOG.debug(std::string("Could not determine next stage from prompts: ") + e.what());
  } catch (const util::InvalidValueError& e) {
    LOG.debug(std::string("Could not determine next stage from prompts: ") + e.what());
  }
  return answer::NextSection::terminal();
}

// Nothing is evaluated here: the checks are handed over as pending. Fields that are not text get
// the defaults "unknown", empty and "warning", where pre-validation would convert them to text.
answer::ValidationSection SkillExecutor::build_post_validation(const assets::ParsedHeadblock& parsed) {
  if (!parsed.post_validation.is_array() || parsed.post_validation.empty()) return answer::ValidationSection::skipped();
  answer::ValidationSection section{.status = "pending", .checks = {}};
  for (const Json& entry : parsed.post_validation) {
    section.checks.push_back(answer::ValidationResult{.name = text_of(entry, "check").value_or("unknown"),
                                              .status = "pending",
                                              .message = text_of(entry, "description").value_or(""),
                                              .severity = text_of(entry, "severity").value_or("warning")});
  }
  return section;
}

std::optional<answer::TemplateSection> SkillExecutor::build_template(const assets::ParsedHeadblock& parsed) {
  auto found = assets::first_artifact_template(parsed.output);
  if (!found) return std::nullopt;
  return answer::TemplateSection{
      .content = std::move(found->content), .output_file = std::move(found->output_file), .format = "markdown"};
}

std::optional<Json> SkillExecutor::build_output(const answer::SkillRequest& request, const Json& context,
                                                const assets::ParsedHeadblock& parsed) const {
  return output_with(request, context, flatten_context(context), parsed);
}

// Returns none when the fragment declares no output. Otherwise it fills the texts from values and
// then shapes the completion command for the caller: a tool call for MCP requests if it can be
// converted, else a finished command line.
std::optional<Json> SkillExecutor::output_with(const answer::SkillRequest& request, const Json& context,
                                               const Json& values, const assets::ParsedHeadblock& parsed) const {
  if (!parsed.output.is_object() || parsed.output.empty()) return std::nullopt;
  // Changes go into a copy, as the fragment is shared and constant.
  Json output = parsed.output;
  const std::optional<std::string> folder = given_text(util::member_or_null(context, "computed"), "feature_dir");
  // Both keys are removed together, so a run without a place to record state is not told to update
  // it.
  if (!keeps_completion(request.skill, folder)) {
    output.erase("completion_command");
    output.erase("state_update");
  }

  for (auto& [key, value] : output.items()) {
    // Left unfilled on purpose in this loop: a tool call needs plain values and a command line
    // needs quoted ones, and which applies is settled below.
    if (key == "completion_command" && value.is_string()) continue;
    if (value.is_string()) {
      // A text whose placeholders cannot be filled keeps its original wording.
      if (auto filled = util::py_format_map(value.get_ref<const std::string&>(), values)) value = std::move(*filled);
    } else if (key == "artifacts_expected" && value.is_array()) {
      // The agent writes these files: they name the run's own folders.
      for (Json& artifact : value) {
        if (!artifact.is_string()) continue;
        if (auto filled = util::py_format_map(artifact.get_ref<const std::string&>(), values)) artifact = *filled;
      }
    }
  }

  const Json* command = util::member(output, "completion_command");
  // After the erase above the command may be missing, and a fragment may give it as something
  // other than text; both cases are returned without further shaping.
  if (command == nullptr || !command->is_string()) return output;
  const std::string line = command->get<std::string>();
  if (request.is_mcp()) {
    // A tool call carries plain values; only a command line is quoted.
    if (auto call = convert_cli_to_mcp(line, request, &values)) {
      // If the conversion gave none, control falls through to the command line below, even for an
      // MCP request.
      output["completion_command"] = std::move(*call);
      return output;
    }
  }
  // A command line: filled values are quoted so that no value can change
  // what it runs.
  output["completion_command"] = finish_command_line(util::py_format_map(line, values, true).value_or(line), folder,
                                                     given_text(request.cli_args, "wiki_dir"));
  return output;
}

// Recognises the two command forms and checks their parts before building a tool call. None means
// the caller keeps the text command. values may be null, in which case the parts are used as
// written.
std::optional<Json> SkillExecutor::convert_cli_to_mcp(std::string_view cli_cmd, const answer::SkillRequest& request,
                                                     const Json* values) const {
  const bool request_folder = request.feature_dir && !request.feature_dir->empty();
  // The command is split into parts before placeholders are filled. A value such as "a b"
  // therefore stays inside its own parameter and cannot add options or shift the fields. The
  // checks below run on the filled text.
  const auto filled = [values](std::string_view part) {
    if (values == nullptr) return std::string(part);
    return util::py_format_map(part, *values).value_or(std::string(part));
  };
  if (auto m = update_form().match(cli_cmd)) {
    const std::string workflow = filled(m->group(1));
    const std::string stage_id = filled(m->group(2));
    const std::string status = filled(m->group(3));
    if (!is_workflow_name(workflow)) {
      LOG.warning("Invalid workflow name rejected: " + workflow);
      return std::nullopt;
    }
    if (!is_stage_id(stage_id)) {
      LOG.warning("Invalid stage_id rejected: " + stage_id);
      return std::nullopt;
    }
    if (!one_of(STAGE_STATUSES, status)) {
      LOG.warning("Invalid status rejected: " + status);
      return std::nullopt;
    }
    Json params = Json::object();
    params["stage_id"] = stage_id;
    params["status"] = status;
    params["skill"] = workflow;
    params["prompt"] = workflow;
    // Only the folder named in the request is carried; a detected one is not added to the
    // parameters here.
    if (request_folder) params["feature_dir"] = *request.feature_dir;
    if (workflow == "wikiforge") {
      if (auto wiki_dir = given_text(request.cli_args, "wiki_dir")) params["wiki_dir"] = *wiki_dir;
    }
    if (auto artifacts = m->group_if(4)) {
      Json kept = Json::array();
      // The list is split before filling, so a comma within a filled value does not produce a
      // second artifact.
      for (const std::string& part : util::py_split(*artifacts, ",")) {
        std::string artifact = util::py_strip(filled(part));
        // An artifact that does not resolve inside the repository is dropped and logged, while the
        // others and the call itself stand. If none is left, the key is omitted.
        if (is_safe_relative_path(artifact)) {
          kept.push_back(std::move(artifact));
        } else {
          LOG.warning("Invalid artifact path rejected: " + artifact);
        }
      }
      if (!kept.empty()) params["artifacts"] = std::move(kept);
    }
    return Json{{"tool", UPDATE_STAGE_TOOL}, {"params", std::move(params)}};
  }

  if (auto m = stage_form().match(cli_cmd)) {
    const std::string workflow = filled(m->group(1));
    if (!is_workflow_name(workflow)) {
      LOG.warning("Invalid workflow name rejected: " + workflow);
      return std::nullopt;
    }
    // The pattern guarantees digits, so this fails only for numbers beyond 64 bits.
    const auto stage = leading_number(m->group(2));
    if (!stage) {
      LOG.warning("Invalid stage number rejected: " + std::string(m->group(2)));
      return std::nullopt;
    }
    Json params = Json::object();
    params["skill"] = workflow;
    params["stage"] = *stage;
    // A folder written in the command goes before the one of the request. Unlike an artifact, a
    // folder that fails the check rejects the whole call, since the stage would otherwise run on
    // another feature.
    if (auto given = m->group_if(3)) {
      const std::string feature = filled(*given);
      if (!is_safe_relative_path(feature)) {
        LOG.warning("Invalid feature path rejected: " + feature);
        return std::nullopt;
      }
      params["feature_dir"] = feature;
    } else if (request_folder) {
      params["feature_dir"] = *request.feature_dir;
    }
    return Json{{"tool", EXECUTE_STAGE_TOOL}, {"params", std::move(params)}};
  }
  return std::nullopt;
}

// ---- swarm plans ---------------------------------------------------------------------

std::optional<Json> SkillExecutor::validate_agent_caps(const Json& raw) {
  if (!raw.is_object()) {
    LOG.debug(std::string("Rejected agent_capabilities: not a dict (got ") + python_type_name(raw) + ")");
    return std::nullopt;
  }
  const Json* sub_agents = util::member(raw, "sub_agents");
  // Requires a JSON true; the number 1 or the text "true" is refused. Without this consent no
  // swarm section is produced.
  if (sub_agents == nullptr || !sub_agents->is_boolean() || !sub_agents->get<bool>()) {
    LOG.debug("Rejected agent_capabilities: sub_agents=" + (sub_agents ? util::py_repr(*sub_agents) : "False") +
              " (expected True)");
    return std::nullopt;
  }
  Json caps = Json::object();
  caps["sub_agents"] = true;
  // Missing, zero, negative and non-integer limits take the default, so the limit used by the
  // swarm builders is at least 1 as long as the default is.
  caps["max_concurrent"] = positive_count(util::member(raw, "max_concurrent")).value_or(DEFAULT_MAX_CONCURRENT);
  // Passed on unchecked; resolve_tiers tests that it is a mapping and that its entries are text.
  caps["tier_mapping"] = util::member_or_null(raw, "tier_mapping");
  return caps;
}

std::optional<answer::SwarmSection> SkillExecutor::build_swarm_section(const answer::SkillRequest& request,
                                                               const assets::ParsedHeadblock& parsed) {
  const auto caps = validate_agent_caps(util::member_or_null(request.cli_args, "agent_capabilities"));
  if (!caps) return std::nullopt;
  const WorkflowConfig* config = get_workflow(request.skill);
  if (config == nullptr) return std::nullopt;
  const StageDefinition* stage = stage_by_num(*config, effective_stage(request));
  if (stage == nullptr) return std::nullopt;
  if (stage->parallel_group && !stage->parallel_group->empty()) {
    const auto group = config->get_parallel_group(*stage->parallel_group);
    // A parallel group needs a second member to be worth splitting. A stage alone in its group
    // falls through and may still get a within-stage swarm.
    if (group.size() > 1) return build_between_stage_swarm(request, group, *caps);
  }
  const Json* enabled = util::member(parsed.swarm, "enabled");
  // Either the workflow's definition or the fragment can switch the swarm on; a false in the
  // fragment does not switch off one given by the definition.
  if (stage->swarm || (enabled != nullptr && enabled->is_boolean() && enabled->get<bool>())) {
    return build_within_stage_swarm(*stage, parsed, *caps);
  }
  return std::nullopt;
}

// Makes one task per stage of the group, each an execute-stage call. The task ids and the
// dependencies share the prefix "stage::", which is what lets a dependency be matched to its task.
// Dependencies are copied from the definition without checking that they belong to the group.
answer::SwarmSection SkillExecutor::build_between_stage_swarm(const answer::SkillRequest& request,
                                                      const std::vector<const StageDefinition*>& group_stages,
                                                      const Json& agent_caps) {
  std::vector<answer::SwarmTask> tasks;
  for (const StageDefinition* stage : group_stages) {
    Json params = Json::object();
    params["skill"] = request.skill;
    params["stage"] = stage->stage_num;
    if (request.feature_dir && !request.feature_dir->empty()) params["feature_dir"] = *request.feature_dir;
    std::optional<std::vector<std::string>> depends_on;
    if (stage->depends_on) {
      // An empty list is kept apart from none: a definition with an empty depends_on yields a task
      // with an empty list.
      depends_on.emplace();
      for (const std::string& id : *stage->depends_on) depends_on->push_back("stage::" + id);
    }
    tasks.push_back(answer::SwarmTask{.task_id = "stage::" + stage->id,
                              .instruction = "Execute stage " + std::to_string(stage->stage_num) + ": " + stage->title,
                              .tier = "balanced",
                              .mcp_call = answer::MCPToolCall{.tool = EXECUTE_STAGE_TOOL, .params = std::move(params)},
                              .depends_on = std::move(depends_on)});
  }
  // at() throws if the key is missing, so the capabilities have to come from validate_agent_caps,
  // which sets it.
  const long long limit = agent_caps.at("max_concurrent").get<long long>();
  // With 3 tasks and a limit of 5 this is 3, with 8 tasks it is 5. It must be computed before the
  // return, where tasks is moved away ahead of max_concurrent and its size could no longer be
  // relied on.
  const long long max_concurrent = std::min(static_cast<long long>(tasks.size()), limit);
  return answer::SwarmSection{.type = "between_stage",
                      .tasks = std::move(tasks),
                      .max_concurrent = max_concurrent,
                      .failure_policy = "continue",
                      .tier_mapping = resolve_tiers(agent_caps)};
}

// Describes how one stage may be split, without naming tasks. Settings come from the fragment
// first, then from the stage's definition, then from the defaults of SwarmConfig. The caller's
// limit caps the result: 6 wanted with a limit of 4 gives 4.
answer::SwarmSection SkillExecutor::build_within_stage_swarm(const StageDefinition& stage_def, const assets::ParsedHeadblock& parsed,
                                                     const Json& agent_caps) {
  const workflow::SwarmConfig hints = stage_def.swarm ? *stage_def.swarm : workflow::SwarmConfig{};
  const std::string fan_out_by = text_of(parsed.swarm, "fan_out_by").value_or(hints.fan_out_by);
  const std::string merge_strategy = text_of(parsed.swarm, "merge_strategy").value_or(hints.merge_strategy);
  const long long max_agents = positive_count(util::member(parsed.swarm, "max_concurrency")).value_or(hints.max_agents);
  Json merge = Json::object();
  merge["strategy"] = merge_strategy;
  merge["fan_out_by"] = fan_out_by;
  return answer::SwarmSection{.type = "within_stage",
                      .tasks = {},
                      .max_concurrent = std::min(max_agents, agent_caps.at("max_concurrent").get<long long>()),
                      .merge = std::move(merge),
                      .failure_policy = "continue",
                      .tier_mapping = resolve_tiers(agent_caps, hints.tier)};
}

// Read on first use and then kept as long as the executor, so later changes to the configuration
// are not seen by it. The reference belongs to the executor.
const repo::Config& SkillExecutor::get_config() {
  // The loader keeps the parsed configuration: no second read of the file.
  if (!cached_config_) cached_config_ = repo::Config::from_document(situation_reader_.load_config());
  return *cached_config_;
}

// Layers the caller's models over the configured ones. A name is trimmed first, and a blank or
// non-text one leaves the configured model in place.
Json SkillExecutor::resolve_tiers(const Json& agent_caps, const std::optional<std::string>& default_tier) {
  // An unusable configuration gives Config's defaults: every tier "inherited".
  Json mapping = Json::object();
  for (const auto& [tier, model] : get_config().tier_mapping) mapping[tier] = model;

  if (const Json* overrides = util::member(agent_caps, "tier_mapping"); overrides && overrides->is_object()) {
    for (const char* tier : TIERS) {
      const Json* model = util::member(*overrides, tier);
      if (model == nullptr || !model->is_string()) continue;
      std::string name = util::py_strip(model->get_ref<const std::string&>());
      if (!name.empty()) mapping[tier] = std::move(name);
    }
  }
  if (default_tier && !default_tier->empty()) {
    const Json* model = util::member(mapping, *default_tier);
    // If "fast" is mapped to "inherited", the recommendation is "inherited"; a tier missing from
    // the mapping is recommended by its own name. The right side is evaluated before the new key
    // is inserted, so model is read before the insertion can move the members it points to.
    mapping["recommended"] = model ? *model : Json(*default_tier);
  }
  return mapping;
}

// ---- early answers -------------------------------------------------------------------

namespace {

// Shared head of the error answers. It counts the stages even for an unknown workflow, where the
// count falls back to the fragments or to 1.
answer::ResponseMeta error_meta(const answer::SkillRequest& request, std::string title, const char* error_code) {
  return answer::ResponseMeta{.version = SkillExecutor::SCHEMA_VERSION,
                      .skill = request.skill,
                      .stage = SkillExecutor::effective_stage(request),
                      .stage_id = SkillExecutor::format_stage_id(request.stage),
                      .title = std::move(title),
                      .status = "error",
                      .total_stages = SkillExecutor::get_total_stages(request.skill),
                      .error_code = error_code};
}

}  // namespace

// The context is kept in this answer, unlike in the two errors raised before it is loaded, so the
// caller can see what the guards judged. The next section is terminal to keep a failed stage from
// leading on.
answer::SkillResponse SkillExecutor::build_error_response(const answer::SkillRequest& request, const Json& context,
                                                  answer::ValidationSection pre_validation) const {
  return answer::SkillResponse{.meta = error_meta(request, "Pre-validation Failed", "PRE_VALIDATION_FAILED"),
                       .context = context,
                       .pre_validation = std::move(pre_validation),
                       .execution_flow = {},
                       .prompt = answer::PromptSection{.rendered_content = ""},
                       .post_validation = answer::ValidationSection::skipped(),
                       .next = answer::NextSection::terminal()};
}

answer::SkillResponse SkillExecutor::build_dry_run_response(const answer::SkillRequest& request, const Json& context,
                                                    answer::ValidationSection pre_validation) const {
  answer::ResponseMeta meta{.version = SCHEMA_VERSION,
                    .skill = request.skill,
                    .stage = effective_stage(request),
                    .stage_id = format_stage_id(request.stage),
                    .title = "Dry Run: " + get_stage_title(request, context),
                    .status = "ok",
                    .total_stages = get_total_stages(request.skill)};
  Json output = Json::object();
  output["dry_run"] = true;
  // The next stage is worked out from an empty fragment, so an explicit next stage, an end or an
  // auto-continue mark in the real one does not show in a dry run.
  return answer::SkillResponse{.meta = std::move(meta),
                       .context = context,
                       .pre_validation = std::move(pre_validation),
                       .execution_flow = {},
                       .prompt = answer::PromptSection{.rendered_content = "[Dry run - prompt not loaded]"},
                       .post_validation = answer::ValidationSection::skipped(),
                       .next = build_next_section(request, assets::ParsedHeadblock("", Json::object())),
                       .output = std::move(output)};
}

// Built before the context is read, hence the empty object. The message takes the place of the
// prompt, so an agent that reads just the prompt still learns the cause.
answer::SkillResponse SkillExecutor::build_headblock_error_response(const answer::SkillRequest& request, const std::string& message) {
  return answer::SkillResponse{.meta = error_meta(request, "Headblock Parse Error", "HEADBLOCK_PARSE_ERROR"),
                       .context = Json::object(),
                       .pre_validation = answer::ValidationSection::skipped(),
                       .execution_flow = {},
                       .prompt = answer::PromptSection{.rendered_content = message},
                       .post_validation = answer::ValidationSection::skipped(),
                       .next = answer::NextSection::terminal()};
}

answer::SkillResponse SkillExecutor::build_stage_not_found_response(const answer::SkillRequest& request) {
  bool known_workflow = get_workflow(request.skill) != nullptr;
  try {
    // A registered workflow short-circuits the listing. For others, a non-empty fragment order
    // makes the workflow known, which selects the message about a missing stage over the one about
    // an unknown workflow.
    known_workflow = known_workflow || !assets::get_stage_order(request.skill).empty();
  } catch (const util::OsError&) {
    // A prompt folder that cannot be listed: the workflow counts as unknown.
  }
  const std::string message = known_workflow ? "Stage " + stage_text(request.stage) + " not found in workflow " +
                                                   request.skill
                                             : "Unknown workflow: " + request.skill;
  // The same message serves as the failed check and as the prompt. The recovery command quotes the
  // name because it comes straight from the request and may contain characters the shell would act
  // on.
  answer::ValidationResult check{.name = "stage_exists",
                         .status = "failed",
                         .message = message,
                         .severity = "error",
                         .recovery = "quenz-brolt list-stages " + util::shell_quote(request.skill)};
  return answer::SkillResponse{.meta = error_meta(request, "Stage Not Found", "STAGE_NOT_FOUND"),
                       .context = Json::object(),
                       .pre_validation = answer::ValidationSection{.status = "failed", .checks = {std::move(check)}},
                       .execution_flow = {},
                       .prompt = answer::PromptSection{.rendered_content = message},
                       .post_validation = answer::ValidationSection::skipped(),
                       .next = answer::NextSection::terminal()};
}

}  // namespace quenz_brolt::core::stage
