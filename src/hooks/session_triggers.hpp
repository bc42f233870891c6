// The agent hooks: six commands a coding agent runs at points of its life
// cycle (session start, after compaction, before a read, after a write,
// before a shell command, at session end). Each senses the active workflow,
// and writes either nothing or one answer in the calling agent's form; the
// answer is Markdown for the agent's context, never a decision.
//
// The commands only read the event on their input and the state files, test
// whether a feature's spec and plan exist, and write at most one answer.
#pragma once

#include "util/json_text.hpp"

#include <array>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenz_brolt::hooks {

using util::Json;

// Agents the commands answer for; any other value (capitals included) is
// answered as "claude".
inline constexpr std::array<std::string_view, 5> VALID_AGENTS = {
    "claude", "copilot", "cursor-agent", "windsurf", "antigravity",
};
inline constexpr std::string_view DEFAULT_AGENT = "claude";

inline constexpr const char* HOOKS_HELP = "AI agent hook handlers for workflow integration";
inline constexpr const char* AGENT_OPTION_HELP = "AI agent identifier";

// Most characters of an event read from the input.
inline constexpr std::size_t MAX_EVENT_CHARS = 1000000;

// A hook command: the agent identifier as given, the event's input (a file
// descriptor) and the answer's stream.
using HookFunction = void (*)(std::string_view agent, int input_fd, std::ostream& out);

struct HookCommand {
  const char* name;
  const char* summary;      // the help's first line
  const char* description;  // the help's further lines
  HookFunction run;
};

// The six commands, in the order they are listed.
std::span<const HookCommand> hook_commands();

void hook_session_start(std::string_view agent, int input_fd, std::ostream& out);
void hook_restore_compact(std::string_view agent, int input_fd, std::ostream& out);
void hook_check_spec_plan(std::string_view agent, int input_fd, std::ostream& out);
void hook_remind_state(std::string_view agent, int input_fd, std::ostream& out);
void hook_pre_commit_check(std::string_view agent, int input_fd, std::ostream& out);
void hook_session_stop(std::string_view agent, int input_fd, std::ostream& out);

// The event on `fd` as a JSON object holding the members the hooks read:
// empty when the input is a terminal, blank, unreadable, not UTF-8 JSON or
// not an object. Reads at most MAX_EVENT_CHARS code points.
Json read_json_input(int fd = 0);

// The first non-empty text of tool_input.file_path, file_path, filePath,
// tool_info.file_path.
std::optional<std::string> extract_file_path(const Json& event);
// The first non-empty text of tool_input.command, command.
std::optional<std::string> extract_command(const Json& event);
// A command beginning with "git " or "git.exe " (case and surrounding blanks
// ignored) with "commit" among its first three words.
bool is_git_commit(const std::optional<std::string>& command);

// Writes the answer: for "claude" and "copilot" {"hookSpecificOutput":
// {"hookEventName": <event>, "additionalContext": <content>}}, for the Stop
// event {"systemMessage": <content>}, one compact ASCII line; for other
// agents the content itself. A line feed follows.
void output_response(std::string_view agent, std::string_view event_name, std::string_view content,
                     std::ostream& out);

// The Markdown block that describes the active workflow.
std::string format_flow_sensing(const Json& workflow);

// The constant reminder of how to work with the workflows.
std::string_view get_quenz_brolt_instruction_reminder();

namespace detail {

// The agent identifier, "claude" when it is not one of VALID_AGENTS.
std::string_view known_agent(std::string_view agent);

// Reads an event from a descriptor up to its end, but at most `max_chars`
// code points (one at the limit is read whole); raises util::OsError when a
// read fails.
class EventReader {
 public:
  explicit EventReader(int fd, std::size_t max_chars = MAX_EVENT_CHARS);
  // Up to `capacity` further bytes; 0 at the end of the input or the limit.
  std::size_t read(char* buffer, std::size_t capacity);

 private:
  int fd_;
  std::size_t max_chars_;
  std::size_t chars_ = 0;
  std::size_t owed_ = 0;  // continuation bytes the last code point read still needs
};

// The event of a text, as read_json_input gives it.
Json parse_event(std::string_view text);

// The --stage= value of an update-stage command line for the record.
std::string stage_argument(const Json& workflow);

}  // namespace detail

}  // namespace quenz_brolt::hooks
