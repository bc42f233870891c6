// The staged workflow commands: one stage of a workflow from the command
// line, its stage picked from the workflow's state file when none is given.
//
// Two roads. The JSON road builds a stage request, lets the stage executor
// answer it and prints the answer as one JSON document; it records nothing.
// The text road runs the stage through the workflow executor (guards, the
// filled prompt, the stage box) and records progress in the feature state:
// "in_progress" as the stage starts (put back as it was when the stage
// fails); every stage, the last one too, is completed by its completion
// command. Every failure the runner finds itself is one error box on the
// answer stream.
//
// Detection notices go to the stdout console on the text road and to the
// stderr console on the JSON road, whose stdout carries only the answer.
#pragma once

#include "core/answer/reply_model.hpp"
#include "core/workflow/configs/workflow_kinds.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::util {
class Console;
}

namespace quenz_brolt::core::store {
class FeatureStateManager;
}  // namespace quenz_brolt::core::store

namespace quenz_brolt::core::stage {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using workflow::configs::BRANCH_AGNOSTIC_COMMANDS;

// Where a stage-related command writes; null members are the process's
// standard output, its stdout console and its stderr console.
struct StageIo {
  std::ostream* out = nullptr;           // answers and boxes
  util::Console* console = nullptr;      // notices of the text road
  util::Console* err_console = nullptr;  // notices of the JSON road

  std::ostream& answers() const;
  util::Console& notices() const;
  util::Console& err_notices() const;
};

struct StagedOptions {
  std::optional<std::string> user_input = std::nullopt;  // the JSON road's user input; "input" on the text road
  bool dry_run = false;  // check and show the stage without its prompt; record nothing
};

// Runs one stage of `command`. `stage` counts from 1 (none: detected);
// `feature_dir` is a folder name under specs/ or a path (none: the feature
// folder of the current branch); `context` holds further options (read here:
// "feature", "jira", "scope", "wiki_dir", "priority"), which also reach the
// stage. `output_format` "json" takes the JSON road, anything else the text
// road. True after a normal answer, false after an error box or an answer
// whose meta status is "error". The stage request's invalid-value errors, the
// executor's errors and other failures of the state store pass on.
bool run_staged_command(std::string_view command, std::optional<std::int64_t> stage = std::nullopt,
                        const std::optional<std::string>& feature_dir = std::nullopt,
                        const Json& context = Json::object(), std::string_view output_format = "text",
                        const StagedOptions& options = {}, const StageIo& io = {});

// Whether a --feature value names a feature folder: a path (it holds "/",
// is "." or "..", or begins with the folder "specs"), existing or not, or
// the name of an existing folder under specs/ (resolved as the state store
// resolves it); any other value is a feature description.
bool names_feature_folder(std::string_view value);

// A feature folder value resolved as the state store resolves it, in the form
// every command carries it: relative to the working folder when it lies below
// it, so "../p/specs/001-x" and an absolute path name "specs/001-x" run in p.
// NotFoundError as the state store raises it (outside the repository).
fs::path resolve_feature_value(std::string_view value);

// The shared error boxes of the stage commands.
void emit_no_feature_branch(std::ostream& out);
void emit_invalid_feature_folder(std::string_view message, std::ostream& out);
void emit_unknown_workflow(std::string_view command, std::ostream& out);
// `state_file` is the corrupt file; the recovery removes it and restarts at stage 1.
void emit_feature_corrupted(std::string_view command, const fs::path& state_file, std::string_view error,
                            std::ostream& out);
void emit_wiki_corrupted(const fs::path& state_file, const std::optional<std::string>& wiki_dir,
                         std::string_view error, std::ostream& out);
void emit_invalid_wiki_folder(std::string_view wiki_dir, std::string_view recovery, std::ostream& out);

// The wiki folder to use: none for none or "" (the default folder); false
// when the folder lies outside the repository around the working folder.
bool wiki_dir_inside(const std::optional<std::string>& wiki_dir);

// The stage a JSON answer (a command with --json, or a tool call for stage
// "current") runs when the call names none: for wikiforge the wiki stage
// detection over the context's "wiki_dir" and "priority" (none when no wiki
// stage is left; InvalidValueError for a wiki folder outside the
// repository), else the feature detection over `folder`; 1 for a corrupt
// state, with a warning in the log.
std::optional<std::int64_t> detect_answer_stage(std::string_view command, const std::optional<std::string>& folder,
                                                const Json& context, util::Console& notices);

// The JSON answer of a wiki with no stage left: the completion box's title,
// summary and next steps, a terminal next section; writes nothing.
answer::SkillResponse wiki_complete_answer(const Json& context);

namespace detail {

// The JSON road of run_staged_command.
bool run_staged_command_json(std::string_view command, std::optional<std::int64_t> stage,
                             const std::optional<std::string>& feature_dir, const Json& context,
                             const StagedOptions& options, const StageIo& io);

// The feature state file of a folder value, for messages:
// "specs/<feature-dir>/.state/state.json" for none or "", the value and
// "/.state/state.json" for an absolute value or one under "specs", else
// "specs/" + the value + "/.state/state.json".
std::string build_state_path(const std::optional<std::string>& feature_dir);

// The stage to run from the feature state: the one after the recorded
// current stage (the last again after the last), the last when the workflow
// is completed, else 1. A recorded stage outside `stages` prints three
// warning lines on `console` and gives 1. JsonParseError passes on.
std::int64_t auto_detect_stage(std::string_view command, const std::optional<std::string>& feature_dir,
                               const std::vector<std::string>& stages, util::Console& console);
// The same for a feature folder already found, through its state manager.
std::int64_t auto_detect_stage_in(std::string_view command, const store::FeatureStateManager& manager,
                                  const std::vector<std::string>& stages, util::Console& console);

// The wiki stage to run: the one after the highest finished stage within
// the priority cut-off (a pending current stage itself); none when no stage
// within the cut-off is left. JsonParseError passes on.
std::optional<std::int64_t> auto_detect_wikiforge_stage(const std::optional<std::string>& priority,
                                                        const std::optional<std::string>& wiki_dir);

// A context entry as text: none when absent or null; texts as they are,
// other values in their printed form.
std::optional<std::string> context_text(const Json& context, std::string_view key);

// " --wiki-dir=<folder>" (shell-quoted) for a given folder, else "".
std::string wiki_dir_option(const std::optional<std::string>& wiki_dir);

}  // namespace detail

}  // namespace quenz_brolt::core::stage
