/*
 * Answers an AI agent's session and tool events with short texts about the active workflow. Hooks
 * that need the event parse it from a descriptor through EventReader, which stops at a character
 * limit, and event_member, which drops members no hook looks at. The workflow record comes from
 * flow::detect_active_workflow, and the file hooks test the path before asking for it. Answers
 * leave through output_response, which picks JSON or plain text by agent; a hook with nothing to
 * say writes nothing. The table at the end pairs the hooks with their names and help texts.
 */
#include "hooks/session_triggers.hpp"

#include "core/store/flow_sensing.hpp"
#include "util/errors.hpp"
#include "util/json_access.hpp"
#include "util/pytext.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <poll.h>
#include <span>
#include <unistd.h>
#include <vector>

namespace quenz_brolt::hooks {

namespace fs = std::filesystem;
namespace flow = core::store::flow_sensing;

namespace {

constexpr std::string_view REMINDER =
    "\n"
    "### Quenz Brolt Workflow Reminder\n"
    "\n"
    "- Update workflow state after completing stages: `quenz-brolt update-stage`\n"
    "- Check spec/plan before implementing code changes\n"
    "- Run quality checks before committing\n";

constexpr std::string_view PRE_COMMIT_CHECKS =
    "## Pre-Commit Quality Checks\n"
    "\n"
    "Before committing, ensure:\n"
    "\n"
    "1. **Linting**: `ruff check --fix .`\n"
    "2. **Formatting**: `ruff format .`\n"
    "3. **Type checking**: `mypy .` (if applicable)\n"
    "4. **Tests**: Run relevant tests\n"
    "\n"
    "If any issues found, fix them before committing.";

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The code points that begin in the bytes: all bytes but 0x80..0xBF, eight at a time.
std::size_t count_leads(std::string_view bytes) {
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  std::size_t continuations = 0;
  std::size_t i = 0;
  // Shifting left by one brings bit 6 of each byte under its bit 7, so a mark survives only where
  // bit 7 is set and bit 6 is clear. The multiplication adds the marks into the top byte, at most
  // 8, so it cannot overflow. For C3 A9 and six ASCII bytes the sum is 1, and seven code points
  // begin.
  for (; bytes.size() - i >= 8; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    // One bit per continuation byte, summed by a multiplication.
    const std::uint64_t marks = (w & ~(w << 1) & HIGHS) >> 7;
    continuations += static_cast<std::size_t>((marks * 0x0101010101010101ULL) >> 56);
  }
  for (; i < bytes.size(); ++i) continuations += is_continuation(bytes[i]);
  return bytes.size() - continuations;
}

// The event members the hooks read; the rest (a written file's content) is
// checked but never built.
util::Prune event_member(std::span<const std::string> path) {
  using util::Prune;
  // The path must hold at least one key. The names kept here must cover what extract_file_path,
  // extract_command and hook_session_start look up: a dropped member is absent from the parsed
  // event, so a new lookup needs its name added here.
  const std::string& key = path.back();
  if (path.size() == 1) {
    if (key == "tool_input" || key == "tool_info") return Prune::Descend;
    const bool read = key == "file_path" || key == "filePath" || key == "command" || key == "source";
    return read ? Prune::Keep : Prune::Drop;
  }
  if (path.size() == 2 && key == "file_path") return Prune::Keep;
  if (path.size() == 2 && key == "command" && path[0] == "tool_input") return Prune::Keep;
  return Prune::Drop;
}

// A record value in its plain text form: `missing` when the key is absent,
// `null` when it holds null, numbers in decimal, texts as they are.
std::string value_text(const Json& record, std::string_view key, std::string_view missing,
                       std::string_view null = "unknown") {
  // An absent key is told apart from a stored null: for a stage with "0" as `missing`, no key
  // gives "0" while null gives "unknown".
  const Json* value = util::member(record, key);
  if (!value) return std::string(missing);
  if (value->is_null()) return std::string(null);
  return util::py_str(*value);
}

// The record's file path under `key`, relative to the working folder, when
// it is a non-empty text naming something that exists.
std::optional<std::string> existing_path(const Json& record, std::string_view key) {
  const std::string path = util::text_member(record, key);
  // The error_code overload answers false instead of throwing when the path cannot be examined, so
  // such a path is just left out.
  std::error_code ec;
  if (path.empty() || !fs::exists(path, ec)) return std::nullopt;
  return flow::get_relative_path(path);
}

// Candidates stand in order of preference. Null pointers, values that are no text and empty texts
// are skipped, so a later candidate replaces an unusable earlier one.
std::optional<std::string> first_text(std::initializer_list<const Json*> candidates) {
  for (const Json* value : candidates) {
    if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) {
      return value->get<std::string>();
    }
  }
  return std::nullopt;
}

// Whether the file could be an artifact of any workflow; the state files
// need not be read for one that cannot.
bool may_be_artifact(std::string_view file_path) {
  for (const char* type : {"feature", "analyze-project", "wikiforge"}) {
    if (flow::classify_artifact(file_path, Json{{"type", type}})) return true;
  }
  return false;
}

// "quenz-brolt update-stage --prompt=<command>" with `options` after it, and
// for a feature its folder, so that the command records into the feature
// that was sensed rather than into the checked-out branch's.
std::string update_stage_command(const Json& record, std::string_view options) {
  // The command and folder are quoted here, but `options` is appended as it stands, so callers
  // must pass text already fit for a shell. That is why stage_argument quotes whatever is not a
  // number.
  std::string command = "quenz-brolt update-stage --prompt=" +
                        util::shell_quote(value_text(record, "command", "unknown")) + std::string(options);
  const std::string folder = util::text_member(record, "feature_dir");
  if (util::text_member(record, "type") == "feature" && !folder.empty()) {
    command += " --feature=" + util::shell_quote(flow::get_relative_path(folder));
  }
  return command;
}

}  // namespace

namespace detail {

std::string_view known_agent(std::string_view agent) {
  const bool known = std::find(VALID_AGENTS.begin(), VALID_AGENTS.end(), agent) != VALID_AGENTS.end();
  return known ? agent : DEFAULT_AGENT;
}

EventReader::EventReader(int fd, std::size_t max_chars) : fd_(fd), max_chars_(max_chars) {}

// Returns 0 at end of input or once the limit is used up. With a limit of 1, owed_ at 0 and the
// input C3 A9, the first call asks for one byte, gets C3 and sets owed_ to 1; the second asks for
// 0 + 1 bytes and gets A9; the third wants 0 bytes and returns without touching the descriptor.
std::size_t EventReader::read(char* buffer, std::size_t capacity) {
  // Each byte starts at most one code point, so this never reads past the limit.
  const std::size_t left = chars_ < max_chars_ ? max_chars_ - chars_ : 0;
  const std::size_t want = std::min(capacity, left + owed_);
  if (want == 0) return 0;
  ssize_t n;
  for (;;) {
    n = ::read(fd_, buffer, want);
    if (n >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw util::OsError(std::strerror(errno));
    // A non-blocking descriptor with no data yet is waited on without a time limit. The result of
    // poll is not needed, since the loop calls read again, and that reports data, end of input or
    // an error.
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, -1);
  }
  const std::string_view got(buffer, static_cast<std::size_t>(n));
  chars_ += count_leads(got);
  // What the last code point still needs: its lead byte is among the last four.
  std::size_t lead = got.size();
  std::size_t tail = 0;
  while (lead > 0 && tail < 4 && is_continuation(got[lead - 1])) {
    --lead;
    ++tail;
  }
  if (lead == 0 && tail < 4) {
    // The chunk is empty or holds nothing but continuation bytes, so they are taken off what an
    // earlier chunk left owing, without going below zero.
    owed_ -= std::min(owed_, tail);
  } else if (tail >= 4) {
    owed_ = 0;
  } else {
    // The lead byte tells how many bytes follow it. A chunk ending in E2 82 needs 2, has 1 and
    // leaves 1 owed; one ending in ASCII owes nothing.
    const auto b = static_cast<unsigned char>(got[lead - 1]);
    const std::size_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    owed_ = need - std::min(need, tail);
  }
  return got.size();
}

// Malformed JSON and a top-level value that is no object both give an empty object, so callers
// look up members without a separate error path.
Json parse_event(std::string_view text) {
  try {
    Json event = util::parse_json_pruned(text, event_member, true);
    if (event.is_object()) return event;
  } catch (const util::InvalidValueError&) {
  }
  return Json::object();
}

std::string stage_argument(const Json& workflow) {
  const std::string type = util::text_member(workflow, "type");
  if (type == "feature") {
    // The stage of the workflow itself: the leading digits of its stage id;
    // the one after it once update-stage recorded that stage done (the JSON
    // road shows the next stage without recording it).
    const Json* current = util::member(workflow, "current_stage");
    if (current && current->is_number_integer()) return util::py_str(*current);
    const std::string id = current && current->is_string() ? current->get<std::string>() : "";
    // When the id is all digits the search gives npos, which min turns into the full length. The
    // id "04-plan" has two digits: it gives "4" while open, and "5" once completed_stage holds the
    // same id.
    const std::size_t digits = std::min(id.find_first_not_of("0123456789"), id.size());
    // An absent, empty or non-numeric id counts as the first stage.
    if (digits == 0) return "1";
    const bool done = !id.empty() && util::text_member(workflow, "completed_stage") == id;
    // Any 18 digits fit in a long long, while 19 may not, so the cut keeps std::stoll from
    // throwing on a longer run.
    if (done) return std::to_string(std::stoll(id.substr(0, std::min<std::size_t>(digits, 18))) + 1);
    // Strips leading zeros but stops at the last digit, so "00" gives "0" and not an empty text.
    const std::size_t first = std::min(id.find_first_not_of('0'), digits - 1);
    return id.substr(first, digits - first);
  }
  const Json* stage = util::member(workflow, "stage");
  // Types other than feature are read from "stage" instead of "current_stage", and a missing one
  // counts as 0.
  if (!stage) return "0";
  if (stage->is_number_integer()) {
    // A wiki stage recorded completed is behind the agent, which is on the next.
    if (type == "wikiforge" && util::text_member(workflow, "status") == "completed") {
      return std::to_string(stage->get<long long>() + 1);
    }
    return util::py_str(*stage);
  }
  // A stage that is no integer may hold characters special to a shell, so it is quoted; null comes
  // out as "unknown".
  return util::shell_quote(value_text(workflow, "stage", "0"));
}

}  // namespace detail

Json read_json_input(int fd) {
  // A terminal would leave the hook waiting for typed input, so it counts as an empty event.
  if (::isatty(fd)) return Json::object();
  detail::EventReader reader(fd);
  // The source holds the reader by reference, so it must not be used after this call. The parser
  // gets its bytes through the reader and thus sees no more than the limit allows.
  const util::JsonSource source = [&reader](char* buffer, std::size_t capacity) {
    return reader.read(buffer, capacity);
  };
  try {
    Json event = util::parse_json_pruned(source, event_member, true);
    if (event.is_object()) return event;
  } catch (const util::InvalidValueError&) {
  } catch (const util::OsError&) {
  }
  // A failed read ends like a malformed event: the hook goes on with no members instead of raising
  // an error.
  return Json::object();
}

std::optional<std::string> extract_file_path(const Json& event) {
  return first_text({util::member(event, "tool_input", "file_path"), util::member(event, "file_path"),
                     util::member(event, "filePath"), util::member(event, "tool_info", "file_path")});
}

std::optional<std::string> extract_command(const Json& event) {
  return first_text({util::member(event, "tool_input", "command"), util::member(event, "command")});
}

bool is_git_commit(const std::optional<std::string>& command) {
  if (!command || command->empty()) return false;
  const std::string text = util::py_strip(util::py_lower(*command));
  // The blank in each prefix keeps out words such as "github"; a bare "git" fails as well, its
  // trailing blanks being stripped already.
  if (!util::starts_with(text, "git ") && !util::starts_with(text, "git.exe ")) return false;
  const std::vector<std::string> words = util::py_split_ws(text);
  // Only the first three words are searched: "git --no-pager commit" counts, while "git log --grep
  // commit" does not. Taking the smaller of the size and 3 keeps the iterator in range for short
  // commands.
  const auto end = words.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(words.size(), 3));
  return std::find(words.begin(), end, "commit") != end;
}

void output_response(std::string_view agent, std::string_view event_name, std::string_view content,
                     std::ostream& out) {
  std::string answer;
  if (agent == "claude" || agent == "copilot") {
    // Both read this form; a Stop answer takes no hookSpecificOutput.
    Json doc = Json::object();
    if (event_name == "Stop") {
      doc["systemMessage"] = content;
    } else {
      Json inner = Json::object();
      inner["hookEventName"] = event_name;
      inner["additionalContext"] = content;
      doc["hookSpecificOutput"] = std::move(inner);
    }
    // JSON escapes the line feeds in the content, so the compact form stays on one line.
    answer = util::to_json_compact(doc);
  } else {
    answer = std::string(content);
  }
  answer.push_back('\n');
  out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
  out.flush();
}

std::string format_flow_sensing(const Json& workflow) {
  // A type other than the three below leaves just this heading. The line feed that opens the next
  // entry makes a blank line under it after the join.
  std::vector<std::string> lines{"## Active Workflow: " + value_text(workflow, "command", "unknown")};
  const std::string type = util::text_member(workflow, "type");
  if (type == "feature") {
    lines.push_back("\n**Feature**: " + value_text(workflow, "feature_name", "unknown"));
    if (auto spec = existing_path(workflow, "spec_path")) lines.push_back("**Spec**: " + *spec);
    if (auto plan = existing_path(workflow, "plan_path")) lines.push_back("**Plan**: " + *plan);
    lines.push_back("**Stage**: " + value_text(workflow, "stage", "0") + "/" +
                    value_text(workflow, "total_stages", "?"));
  } else if (type == "analyze-project") {
    lines.push_back("\n**Project**: " + value_text(workflow, "project_path", ".", "."));
    lines.push_back("**Stage**: " + value_text(workflow, "current_stage", "unknown"));
  } else if (type == "wikiforge") {
    lines.push_back("\n**Stage**: " + value_text(workflow, "current_stage", "unknown"));
  }
  return util::join(lines, "\n");
}

std::string_view get_quenz_brolt_instruction_reminder() { return REMINDER; }

void hook_session_start(std::string_view agent, int input_fd, std::ostream& out) {
  agent = detail::known_agent(agent);
  const Json event = read_json_input(input_fd);
  const Json* source = util::member(event, "source");
  std::vector<std::string> sections;
  if (const std::optional<Json> workflow = flow::detect_active_workflow()) {
    sections.push_back(format_flow_sensing(*workflow));
    // A feature with neither path recorded gets no review section. The paths are then tested one
    // by one, so only files that exist are listed.
    if (flow::is_implementing_feature(*workflow) && (util::truthy(util::member_or_null(*workflow, "spec_path")) ||
                                                     util::truthy(util::member_or_null(*workflow, "plan_path")))) {
      sections.emplace_back("\n### Before Implementing");
      sections.emplace_back("Review these files before making code changes:");
      if (auto spec = existing_path(*workflow, "spec_path")) sections.push_back("- `" + *spec + "`");
      if (auto plan = existing_path(*workflow, "plan_path")) sections.push_back("- `" + *plan + "`");
    }
  }
  // An event without a source, including one that was empty or failed to parse, counts as a start,
  // so the reminder is shown by default. Another value, such as "compact", leaves only the
  // workflow sections.
  const std::string reason = source ? util::text_member(event, "source") : "startup";
  if (reason == "startup" || reason == "resume") sections.emplace_back(REMINDER);
  if (sections.empty()) return;
  output_response(agent, "SessionStart", util::join(sections, "\n\n"), out);
}

// The input stays unread, since the answer depends on the workflow alone. The event name given is
// SessionStart, the same as for hook_session_start.
void hook_restore_compact(std::string_view agent, int /*input_fd*/, std::ostream& out) {
  agent = detail::known_agent(agent);
  const std::optional<Json> workflow = flow::detect_active_workflow();
  if (!workflow) return;
  std::vector<std::string> sections{"## Context Restored After Compaction", format_flow_sensing(*workflow)};
  if (flow::is_implementing_feature(*workflow)) {
    sections.emplace_back("\n**IMPORTANT**: Review spec/plan before continuing implementation.");
  }
  output_response(agent, "SessionStart", util::join(sections, "\n\n"), out);
}

void hook_check_spec_plan(std::string_view agent, int input_fd, std::ostream& out) {
  agent = detail::known_agent(agent);
  const std::optional<std::string> file_path = extract_file_path(read_json_input(input_fd));
  if (!file_path) return;
  // Only a source file that is no spec or plan can need the reminder.
  if (!flow::is_source_code(*file_path) || flow::is_spec_or_plan(*file_path)) return;
  const std::optional<Json> workflow = flow::detect_active_workflow();
  // Relies on should_remind_spec_plan answering false for a null record, since the lines below
  // dereference the workflow without another test.
  if (!flow::should_remind_spec_plan(workflow ? &*workflow : nullptr, *file_path)) return;
  std::vector<std::string> lines{
      "## Implementation Reminder",
      "",
      "Before modifying `" + flow::get_relative_path(*file_path) + "`, ensure alignment with:",
  };
  if (auto spec = existing_path(*workflow, "spec_path")) lines.push_back("- **Spec**: " + *spec);
  if (auto plan = existing_path(*workflow, "plan_path")) lines.push_back("- **Plan**: " + *plan);
  lines.emplace_back("");
  lines.emplace_back("Use `understand(action=\"recall\")` if quenz-vektan is available.");
  output_response(agent, "PreToolUse", util::join(lines, "\n"), out);
}

void hook_remind_state(std::string_view agent, int input_fd, std::ostream& out) {
  agent = detail::known_agent(agent);
  const std::optional<std::string> file_path = extract_file_path(read_json_input(input_fd));
  if (!file_path || !may_be_artifact(*file_path)) return;
  const std::optional<Json> workflow = flow::detect_active_workflow();
  if (!workflow) return;
  // The earlier test tried several types with bare records; this one decides for the workflow that
  // is really active, so a file fitting only another type is passed over.
  const std::optional<std::string> kind = flow::classify_artifact(*file_path, *workflow);
  if (!kind) return;
  // For a feature at "04-plan" that is still open, the command in the block carries --stage=4
  // --status=completed.
  const std::vector<std::string> lines{
      "## Workflow Artifact Created",
      "",
      "Created: `" + flow::get_relative_path(*file_path) + "` (" + *kind + ")",
      "",
      "**Update state** when stage is complete:",
      "```bash",
      update_stage_command(*workflow, " --stage=" + detail::stage_argument(*workflow) + " --status=completed"),
      "```",
  };
  output_response(agent, "PostToolUse", util::join(lines, "\n"), out);
}

void hook_pre_commit_check(std::string_view agent, int input_fd, std::ostream& out) {
  agent = detail::known_agent(agent);
  // An event without a command ends here. The answer is a fixed text: no check is run and no
  // workflow is looked up.
  if (!is_git_commit(extract_command(read_json_input(input_fd)))) return;
  output_response(agent, "PreToolUse", PRE_COMMIT_CHECKS, out);
}

void hook_session_stop(std::string_view agent, int /*input_fd*/, std::ostream& out) {
  agent = detail::known_agent(agent);
  const std::optional<Json> workflow = flow::detect_active_workflow();
  if (!workflow) return;
  std::vector<std::string> lines{
      "## Session Summary",
      "",
      "**Workflow**: " + value_text(*workflow, "command", "unknown"),
      "**Stage**: " + value_text(*workflow, "stage", "0"),
      "",
  };
  if (util::text_member(*workflow, "type") == "feature") {
    lines.emplace_back("If you completed work, update state before ending:");
    lines.emplace_back("```bash");
    lines.push_back(update_stage_command(*workflow, " --status=completed"));
    lines.emplace_back("```");
  }
  // The name Stop makes output_response put the text under systemMessage for claude and copilot.
  output_response(agent, "Stop", util::join(lines, "\n"), out);
}

std::span<const HookCommand> hook_commands() {
  // Static storage keeps the returned span valid after the call. The hooks share one signature, so
  // those that read no input still take the descriptor.
  static constexpr HookCommand COMMANDS[] = {
      {"session-start",
       "Handle SessionStart - inject workflow context.",
       "Called when AI agent session starts (startup, resume).\n"
       "Injects active workflow context if available.",
       hook_session_start},
      {"restore-compact",
       "Handle context restoration after compaction.",
       "Called when AI agent context is compacted. Restores workflow state.",
       hook_restore_compact},
      {"check-spec-plan",
       "Handle PreToolUse:Read - remind to check spec/plan.",
       "Called before AI reads a file. If reading source code during\n"
       "implementation stages, reminds to check spec/plan first.",
       hook_check_spec_plan},
      {"remind-state",
       "Handle PostToolUse:Write - remind to update state.",
       "Called after AI writes/edits a file. If the file is a workflow\n"
       "artifact, reminds to update workflow state.",
       hook_remind_state},
      {"pre-commit-check",
       "Handle PreToolUse:Bash - quality gate for git commit.",
       "Called before AI executes a bash command. If the command is\n"
       "a git commit, reminds to run quality checks first.",
       hook_pre_commit_check},
      {"session-stop",
       "Handle Stop - summarize session and remind about state.",
       "Called when AI agent session ends. Checks for unsaved progress.",
       hook_session_stop},
  };
  return COMMANDS;
}

}  // namespace quenz_brolt::hooks
