/*
 * Picks one stage of a workflow command, runs it and writes the answer as prompt text or as a JSON
 * document. The stage number is the one given or is derived from the recorded state; the feature
 * folder comes from the caller or from the current branch. On the text road the order matters:
 * folder and state are found first, then the number is settled and checked, then the state is
 * saved and marked, and finally the stage runs, with the saved state put back if it fails. The
 * JSON road leaves the run to SkillExecutor, and both roads share the detection functions. Bad
 * input ends in error boxes on the text road, and in exceptions or an "error" status on the JSON
 * road.
 */
#include "core/stage/stages.hpp"

#include "core/answer/ask_model.hpp"
#include "core/answer/emit.hpp"
#include "core/answer/reply_model.hpp"
#include "core/assets/prompts.hpp"
#include "core/repo/feature_locator.hpp"
#include "core/repo/utils.hpp"
#include "core/stage/stage_runner.hpp"
#include "core/stage/workflow_executor.hpp"
#include "core/store/state.hpp"
#include "core/workflow/configs/registry.hpp"
#include "core/workflow/configs/wikiforge.hpp"
#include "util/console.hpp"
#include "util/errors.hpp"
#include "util/file_reads.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"

#include <algorithm>
#include <iostream>

namespace quenz_brolt::core::stage {

namespace {

using workflow::StageDefinition;

constexpr util::log::Logger LOG{"quenz_brolt.core.stages"};

// Stands in for a path in messages when no feature folder was given; the angle brackets mark it as
// a pattern, not a file to open.
constexpr const char* FEATURE_STATE_PLACEHOLDER = "specs/<feature-dir>/.state/state.json";
constexpr const char* CREATE_FEATURE_RECOVERY = "quenz-brolt create-feature 'your feature description'";

// Templated on the size so that command lists of different lengths can be passed without
// conversion.
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// "quenz-brolt <command> --stage=1".
std::string restart_command(std::string_view command) {
  return "quenz-brolt " + util::shell_quote(command) + " --stage=1";
}

// Treats an empty text as not given, so an empty wiki_dir selects the default folder instead of a
// path made of nothing.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// Does not filter empty texts itself: callers pass the value through non_empty first, or an empty
// path would reach the state manager.
std::optional<fs::path> as_folder(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return fs::path(*text);
}

// The stage's position in the list, none when it is not there.
std::optional<std::size_t> position_of(const std::vector<std::string>& ids, std::string_view id) {
  const auto it = std::find(ids.begin(), ids.end(), id);
  if (it == ids.end()) return std::nullopt;
  return static_cast<std::size_t>(it - ids.begin());
}

// Both the recorded id and the stage names are escaped because the console reads square brackets
// as markup. With 7 stages the first 5 are listed, followed by "..."; with 5 or fewer the list
// ends without dots.
void warn_unknown_stage(const std::string& recorded, const std::vector<std::string>& stages, util::Console& console) {
  // Capping at the list's size keeps the end iterator below inside the vector when there are fewer
  // than five stages.
  const auto shown_count = static_cast<std::ptrdiff_t>(std::min<std::size_t>(stages.size(), 5));
  const std::vector<std::string> shown(stages.begin(), stages.begin() + shown_count);
  console.print("[yellow]Warning:[/yellow] Stage '" + util::escape_markup(recorded) + "' not found in available stages");
  console.print("  Available stages: " + util::escape_markup(util::join(shown, ", ")) +
                (stages.size() > 5 ? "..." : ""));
  console.print("  Restarting workflow from stage 1");
}

// What a wiki run with no stage left says: its summary and next steps, and
// whether it was the full run.
struct WikiCompletion {
  std::string summary;
  std::vector<std::string> next_steps;
  // Decides two things: whether a fresh start is suggested, and whether the text road marks the
  // wiki complete.
  bool full = false;
};

// Only builds text and changes no state, which lets the text box and the JSON answer share it. No
// priority, an empty one, "P3" and "p3" all count as the full run; "P1" gives "All (priority P1)
// stages have been completed." and suggests a higher priority instead of a restart.
WikiCompletion wiki_completion_of(const std::optional<std::string>& priority,
                                  const std::optional<std::string>& wiki_dir) {
  WikiCompletion done;
  done.full = !priority || priority->empty() || util::py_upper(*priority) == "P3";
  const std::string priority_text = priority && !priority->empty() ? " (priority " + *priority + ")" : "";
  done.summary = "All" + priority_text + " stages have been completed.";
  const store::WikiStateManager wiki(as_folder(wiki_dir));
  const std::string folder = wiki_dir ? util::display_path(fs::path(*wiki_dir)) : "wiki";
  done.next_steps.push_back("Review generated documentation in " + folder + "/");
  if (done.full) {
    // The command carries the same wiki folder option, so the new run starts in the folder whose
    // state file was just removed.
    done.next_steps.push_back("Start new wiki: rm " + util::shell_quote(util::display_path(wiki.state_file())) +
                              " && quenz-brolt wikiforge" + detail::wiki_dir_option(wiki_dir));
  } else {
    done.next_steps.emplace_back("Run with higher priority to generate more docs (e.g., --priority=P3)");
  }
  return done;
}

// The completion box of a wiki run with no stage left; a full run marks the
// wiki workflow complete.
void wiki_completion(const std::optional<std::string>& priority, const std::optional<std::string>& wiki_dir,
                     std::ostream& out) {
  const WikiCompletion done = wiki_completion_of(priority, wiki_dir);
  answer::emit_complete("Wikiforge Complete", done.summary, done.next_steps, {}, out);
  store::WikiStateManager wiki(as_folder(wiki_dir));
  // Once this mark is set, the next automatic detection starts again at the first stage instead of
  // reporting completion. A run limited to a lower priority must not set it, since stages outside
  // that priority may still be open.
  if (done.full && wiki.exists()) wiki.complete_workflow();
}

// The feature folder of a run: the given one (resolved by the state store)
// or the current branch's, found with the loader's copy of the configuration
// when one is given. Throws NotFoundError for a given value that cannot be
// resolved.
std::optional<fs::path> feature_folder(const std::optional<std::string>& feature_dir,
                                       context::ContextLoader* loader = nullptr) {
  // A given value wins over the branch, and an empty one counts as not given.
  if (feature_dir && !feature_dir->empty()) return resolve_feature_value(*feature_dir);
  if (loader != nullptr) return repo::find_feature_dir(loader->repo_root(), loader->load_config(), &loader->paths());
  return repo::find_feature_dir(repo::find_repo_root());
}

}  // namespace

// A null pointer in StageIo selects the process-wide stream or console, so a default StageIo works
// as it is. The pointers are borrowed, so their targets must outlive the call.
std::ostream& StageIo::answers() const { return out ? *out : std::cout; }
util::Console& StageIo::notices() const { return console ? *console : util::stdout_console(); }
util::Console& StageIo::err_notices() const { return err_console ? *err_console : util::stderr_console(); }

// Gives the resolved folder relative to the current directory. If that directory cannot be read,
// the store's own form of the path is returned, because there is nothing to relate it to.
// NotFoundError from the store passes through to the caller.
fs::path resolve_feature_value(std::string_view value) {
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  const fs::path folder = store::resolve_feature_folder(value);
  if (ec) return folder;
  return util::lexical_relative(folder.native(), here);
}

// Separates a feature folder from other text. "specs/login", "." and a bare "specs" count by their
// form alone, while a plain word such as "login" counts only when the store resolves it to an
// existing directory.
bool names_feature_folder(std::string_view value) {
  // A value that is a path names a folder, existing or not.
  const fs::path given{std::string(value)};
  if (value.find('/') != std::string_view::npos || value == "." || value == ".." ||
      (!given.empty() && *given.begin() == "specs")) {
    return true;
  }
  // For a plain word, failing to resolve is an ordinary "no", so the exception must not reach the
  // caller.
  try {
    return util::is_directory(store::resolve_feature_folder(value));
  } catch (const util::NotFoundError&) {
    return false;
  }
}

namespace detail {

// A missing key and a JSON null both give none, and a value that is not a string is turned into
// text, so the number 3 becomes "3". An empty string stays an empty string, which is why wiki_dir
// readers wrap the result in non_empty.
std::optional<std::string> context_text(const Json& context, std::string_view key) {
  const Json* value = util::member(context, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return util::py_str(*value);
}

// Works on the text alone and never looks at the disk. "login" becomes
// "specs/login/.state/state.json", while "specs/login" and absolute paths keep their start and
// only gain the ending.
std::string build_state_path(const std::optional<std::string>& feature_dir) {
  if (!feature_dir || feature_dir->empty()) return FEATURE_STATE_PLACEHOLDER;
  const std::string& value = *feature_dir;
  // Recognises Unix roots, network paths with two backslashes and drive letters such as "C:",
  // whatever the platform. Reading the first character is valid because empty values returned
  // above.
  const bool absolute = value[0] == '/' || util::starts_with(value, "\\\\") || (value.size() >= 2 && value[1] == ':');
  if (absolute || util::starts_with(value, "specs/") || util::starts_with(value, "specs\\")) {
    return value + "/.state/state.json";
  }
  return "specs/" + value + "/.state/state.json";
}

// Finds the folder and hands over to auto_detect_stage_in. A folder that cannot be found means
// there is no progress to continue, hence stage 1. A state file that cannot be parsed still throws
// JsonParseError, which callers must handle.
std::int64_t auto_detect_stage(std::string_view command, const std::optional<std::string>& feature_dir,
                               const std::vector<std::string>& stages, util::Console& console) {
  std::optional<fs::path> folder;
  try {
    folder = feature_folder(feature_dir);
  } catch (const util::NotFoundError&) {
    return 1;
  }
  if (!folder) return 1;
  return auto_detect_stage_in(command, store::FeatureStateManager(*folder), stages, console);
}

// Returns the 1-based number of the stage after the recorded one. With four stages and the second
// recorded, the position is 1 and the result 1 + 2 = 3; with the fourth recorded, 3 + 2 = 5 is cut
// to 4, so the last stage is shown again. Apart from "completed", the recorded status plays no
// part.
std::int64_t auto_detect_stage_in(std::string_view command, const store::FeatureStateManager& manager,
                                  const std::vector<std::string>& stages, util::Console& console) {
  if (!manager.exists()) return 1;
  store::FeatureState state;
  // These three exceptions count as having no usable record. JsonParseError is left out on purpose
  // of the list: it travels up, and the text road turns it into an error box while the JSON road
  // logs a warning.
  try {
    state = manager.load();
  } catch (const util::NotFoundError&) {
    return 1;
  } catch (const util::KeyError&) {
    return 1;
  } catch (const util::TypeError&) {
    return 1;
  }
  const std::optional<store::WorkflowProgress> record = state.workflow(command);
  if (!record) return 1;
  const auto count = static_cast<std::int64_t>(stages.size());
  // A finished loop (its last stage recorded) starts its next run.
  if (record->status == "completed") {
    // A command without a configuration is treated as not being a loop, so its finished run yields
    // the last stage rather than the first.
    const workflow::WorkflowConfig* config = workflow::configs::get_workflow(command);
    return config != nullptr && is_loop_workflow(*config) ? 1 : count;
  }
  if (record->current_stage.empty()) return 1;
  if (const auto p = position_of(stages, record->current_stage)) {
    return std::min(static_cast<std::int64_t>(*p) + 2, count);
  }
  // Reached when the recorded id is no longer in the stage list; the user is told, because earlier
  // progress is not continued.
  warn_unknown_stage(record->current_stage, stages, console);
  return 1;
}

// Returns a workflow stage number, not a position, because a priority filter can leave gaps. With
// candidates numbered 1, 2 and 5 and the first two finished, the highest finished position is 1,
// the next is 2, and the result is 5. None means that no candidate is left. JsonParseError passes
// through to the caller.
std::optional<std::int64_t> auto_detect_wikiforge_stage(const std::optional<std::string>& priority,
                                                        const std::optional<std::string>& wiki_dir) {
  const workflow::WorkflowConfig& config = workflow::configs::WIKIFORGE_WORKFLOW();
  std::vector<const StageDefinition*> candidates;
  if (priority && !priority->empty()) {
    candidates = config.get_stages_by_priority(*priority);
  } else {
    for (const StageDefinition& stage : config.stages()) candidates.push_back(&stage);
  }
  // Kept parallel to the candidates: a position found in this list is used below as an index into
  // the other.
  std::vector<std::string> ids;
  ids.reserve(candidates.size());
  for (const StageDefinition* stage : candidates) ids.push_back(stage->id);
  const std::int64_t first = candidates.empty() ? 1 : candidates.front()->stage_num;

  const store::WikiStateManager manager(as_folder(non_empty(wiki_dir)));
  if (!manager.exists()) return first;
  store::WikiState state;
  try {
    state = manager.load();
  } catch (const util::NotFoundError&) {
    return first;
  } catch (const util::KeyError&) {
    return first;
  } catch (const util::TypeError&) {
    return first;
  }
  // A wiki marked complete starts its next run.
  if (state.workflow_complete) return first;

  // Tracks the furthest position reached, not the number of finished stages, so a gap before it is
  // not revisited. Starting at -1 makes the first candidate the next one when nothing has been
  // reached.
  std::int64_t highest = -1;
  for (const std::string& done : state.stages_complete) {
    // Finished stages outside the chosen priority have no position here and are passed over.
    if (const auto p = position_of(ids, done)) highest = std::max(highest, static_cast<std::int64_t>(*p));
  }
  if (!state.current_stage.empty()) {
    const auto c = position_of(ids, state.current_stage);
    const bool finished = std::find(state.stages_complete.begin(), state.stages_complete.end(),
                                    state.current_stage) != state.stages_complete.end();
    if (c && !finished) {
      // A pending current stage is still to be done, so it is returned itself, even if a later
      // stage is already finished.
      if (state.current_status == "pending") return candidates[*c]->stage_num;
      // A stage in progress has already been shown, so the run moves past it; an empty status is
      // read the same way. Other statuses leave the furthest position unchanged.
      if (state.current_status == "in_progress" || state.current_status.empty()) {
        highest = std::max(highest, static_cast<std::int64_t>(*c));
      }
    }
  }
  const auto next = static_cast<std::size_t>(highest + 1);
  if (next >= candidates.size()) return std::nullopt;
  return candidates[next]->stage_num;
}

}  // namespace detail

void emit_no_feature_branch(std::ostream& out) {
  answer::emit_error("No feature branch detected",
             "You must be on a feature branch to run this command. The current branch does not match any feature "
             "directory in specs/.",
             "quenz-brolt create-feature 'your feature'  OR  git checkout <feature-branch>", {}, out);
}

void emit_invalid_feature_folder(std::string_view message, std::ostream& out) {
  answer::emit_error("Invalid feature folder", message, CREATE_FEATURE_RECOVERY, {}, out);
}

void emit_unknown_workflow(std::string_view command, std::ostream& out) {
  answer::emit_error("Unknown workflow", "No workflow configuration found for command: " + std::string(command),
             "quenz-brolt --help", {}, out);
}

// The recovery joins both commands with "&&", so the restart happens only after the state file has
// been removed.
void emit_feature_corrupted(std::string_view command, const fs::path& state_file, std::string_view error,
                            std::ostream& out) {
  answer::emit_error("Corrupted state file", "Feature state file is corrupted: " + std::string(error),
             "rm " + util::shell_quote(util::display_path(state_file)) + " && " + restart_command(command), {}, out);
}

void emit_wiki_corrupted(const fs::path& state_file, const std::optional<std::string>& wiki_dir,
                         std::string_view error, std::ostream& out) {
  answer::emit_error("Corrupted state file", "Wiki state file is corrupted: " + std::string(error),
             "rm " + util::shell_quote(util::display_path(state_file)) + " && quenz-brolt wikiforge --stage=1" +
                 detail::wiki_dir_option(wiki_dir),
             {}, out);
}

void emit_invalid_wiki_folder(std::string_view wiki_dir, std::string_view recovery, std::ostream& out) {
  answer::emit_error("Invalid wiki folder", "Wiki folder lies outside the repository: " + std::string(wiki_dir), recovery, {},
             out);
}

// No folder, or an empty one, passes because the default is then used. Both roads make this check
// before they open a state manager on the given folder.
bool wiki_dir_inside(const std::optional<std::string>& wiki_dir) {
  if (!wiki_dir || wiki_dir->empty()) return true;
  return util::is_inside(fs::path(*wiki_dir), repo::find_repo_root());
}

namespace detail {

// The result starts with a space, so it can be appended directly to a command; without a folder it
// is empty and leaves the command unchanged.
std::string wiki_dir_option(const std::optional<std::string>& wiki_dir) {
  if (!wiki_dir || wiki_dir->empty()) return "";
  return " --wiki-dir=" + util::shell_quote(*wiki_dir);
}

// Unlike the text road, it prints no error boxes: a feature value that cannot be resolved inside
// the repository throws InvalidValueError, and failures of the executor come back as a response
// with status "error", for which the result is false.
bool run_staged_command_json(std::string_view command, std::optional<std::int64_t> stage,
                             const std::optional<std::string>& feature_dir, const Json& context,
                             const StagedOptions& options, const StageIo& io) {
  const std::string skill(command);
  SkillExecutor executor;
  std::optional<std::string> folder;
  if (feature_dir && !feature_dir->empty()) {
    try {
      folder = resolve_feature_value(*feature_dir).string();
    } catch (const util::NotFoundError& e) {
      // One outside the repository the executor refuses with its own
      // message; inside, the value names no feature folder at all.
      if (feature_dir->find('\0') == std::string::npos &&
          util::is_inside(fs::path(*feature_dir), repo::find_repo_root())) {
        throw util::InvalidValueError(e.what());
      }
      // The raw text goes on to the executor. A value holding a NUL byte also ends here, because
      // the condition above tests for it before building a path from it.
      folder = feature_dir;
    }
  } else if (!one_of(STANDALONE_COMMANDS, skill) && !(stage && precedes_feature(skill, *stage))) {
    // (A stage before the feature exists drops the branch's feature below.)
    if (const auto found = executor.current_feature_dir()) folder = found->string();
  }

  const Json cli_args = context.is_object() ? context : Json::object();
  std::int64_t number = 1;
  if (stage) {
    // A given number is not checked against the stage count here; it goes to the executor as it
    // is.
    number = *stage;
  } else if (const auto detected = detect_answer_stage(skill, folder, cli_args, io.err_notices())) {
    number = *detected;
  } else {
    // With no wiki stage left there is nothing to execute, so the answer is built directly and
    // counts as success. This road does not mark the wiki complete.
    const answer::SkillResponse done = wiki_complete_answer(cli_args);
    answer::emit_json(done, io.answers());
    return true;
  }
  // The branch's feature is not the one a stage before the feature exists
  // works towards.
  if ((!feature_dir || feature_dir->empty()) && precedes_feature(skill, number)) folder.reset();

  answer::SkillRequest request(skill, number, folder, options.user_input, "json", options.dry_run,
                       context_text(cli_args, "scope").value_or("A"), std::nullopt, "cli", cli_args);
  const answer::SkillResponse response = executor.execute(request);
  answer::emit_json(response, io.answers());
  return response.meta.status != "error";
}

}  // namespace detail

// Detects the stage for the JSON road, where a state file that cannot be parsed costs a log
// warning and a start at stage 1 instead of ending the call. A wiki folder outside the repository
// does end it, with InvalidValueError. None is possible only for wikiforge, once its stages are
// used up.
std::optional<std::int64_t> detect_answer_stage(std::string_view command, const std::optional<std::string>& folder,
                                                const Json& context, util::Console& notices) {
  if (command == "wikiforge") {
    const std::optional<std::string> wiki_dir = non_empty(detail::context_text(context, "wiki_dir"));
    if (!wiki_dir_inside(wiki_dir)) throw util::InvalidValueError("Invalid wiki_dir path: " + *wiki_dir);
    try {
      return detail::auto_detect_wikiforge_stage(detail::context_text(context, "priority"), wiki_dir);
    } catch (const util::JsonParseError& e) {
      LOG.warning(std::string("Wiki state cannot be parsed, starting at stage 1: ") + e.what());
      return 1;
    }
  }
  const std::vector<std::string> ids = assets::get_stage_order(command);
  if (ids.empty()) return 1;
  try {
    return detail::auto_detect_stage(command, folder, ids, notices);
  } catch (const util::JsonParseError& e) {
    LOG.warning(std::string("Feature state cannot be parsed, starting at stage 1: ") + e.what());
    return 1;
  }
}

// Has the shape of an ordinary stage answer, so readers of the JSON need no special case: both
// validations are passed, the prompt holds the summary and next steps, and the next section is
// terminal.
answer::SkillResponse wiki_complete_answer(const Json& context) {
  const std::optional<std::string> priority = detail::context_text(context, "priority");
  const WikiCompletion done = wiki_completion_of(priority, non_empty(detail::context_text(context, "wiki_dir")));
  const workflow::WorkflowConfig& config = workflow::configs::WIKIFORGE_WORKFLOW();
  std::vector<const StageDefinition*> candidates;
  if (priority && !priority->empty()) candidates = config.get_stages_by_priority(*priority);
  // Reports the last stage of the chosen priority; without a priority, or when no stage matches
  // it, the last stage of the whole workflow.
  const long long last = candidates.empty() ? config.stages().back().stage_num : candidates.back()->stage_num;
  std::string text = done.summary + "\n\nNext steps:";
  for (const std::string& step : done.next_steps) text += "\n  - " + step;
  return answer::SkillResponse{
      .meta = answer::ResponseMeta{.version = SkillExecutor::SCHEMA_VERSION,
                                   .skill = "wikiforge",
                                   .stage = last,
                                   .stage_id = answer::stage_id_for(last),
                                   .title = "Wikiforge Complete",
                                   .status = "ok",
                                   .total_stages = static_cast<long long>(config.total_stages())},
      .context = Json::object(),
      .pre_validation = answer::ValidationSection::passed(),
      .execution_flow = {},
      .prompt = answer::PromptSection{.rendered_content = text},
      .post_validation = answer::ValidationSection::passed(),
      .next = answer::NextSection::terminal()};
}

// Returns true when the stage ran or the wiki had no stage left, and false after an error box.
// Exceptions thrown while the stage runs are passed on after the state has been put back.
bool run_staged_command(std::string_view command, std::optional<std::int64_t> stage,
                        const std::optional<std::string>& feature_dir, const Json& context,
                        std::string_view output_format, const StagedOptions& options, const StageIo& io) {
  // The roads part before anything is written, so text output never mixes with the JSON document.
  if (output_format == "json") return detail::run_staged_command_json(command, stage, feature_dir, context, options, io);

  std::ostream& out = io.answers();
  const std::string name(command);
  const Json extra = context.is_object() ? context : Json::object();
  const auto executor = create_executor(name);
  if (!executor) {
    emit_unknown_workflow(name, out);
    return false;
  }
  const std::vector<std::string> stage_ids = assets::get_stage_order(name);
  if (stage_ids.empty()) {
    answer::emit_error("No fragments found", "No prompt fragments found for command: " + name, restart_command(name), {}, out);
    return false;
  }
  const long long total = executor->total_stages();

  // One loader serves the branch's feature folder and the prompt's stage
  // context, so the configuration is read once.
  context::ContextLoader loader(repo::find_repo_root());
  // These four values describe one feature and must change together; a manager left behind after
  // its folder is dropped would record progress into the wrong feature.
  std::optional<fs::path> folder;
  std::optional<store::FeatureStateManager> manager;
  bool folder_exists = false;
  bool state_exists = false;
  // A stage before the feature exists drops the branch's feature below: a
  // workflow that runs without one need not look it up.
  const bool branch_feature_unused = (!feature_dir || feature_dir->empty()) && stage &&
                                     one_of(BRANCH_AGNOSTIC_COMMANDS, name) && precedes_feature(name, *stage);
  if (!one_of(STANDALONE_COMMANDS, name) && !branch_feature_unused) {
    try {
      folder = feature_folder(feature_dir, &loader);
    } catch (const util::NotFoundError& e) {
      emit_invalid_feature_folder(e.what(), out);
      return false;
    }
    // Commands that do not depend on the branch go on without a folder, and then without a manager
    // or recorded progress.
    if (!folder && !one_of(BRANCH_AGNOSTIC_COMMANDS, name)) {
      emit_no_feature_branch(out);
      return false;
    }
    if (folder) {
      folder_exists = util::is_directory(*folder);
      manager.emplace(*folder);
      // The call reads the state once; nothing else writes it meanwhile.
      manager->keep_reads();
      state_exists = manager->exists();
    }
  }

  const std::optional<std::string> wiki_dir = non_empty(detail::context_text(extra, "wiki_dir"));
  if (name == "wikiforge") {
    if (!wiki_dir_inside(wiki_dir)) {
      emit_invalid_wiki_folder(*wiki_dir, "quenz-brolt wikiforge", out);
      return false;
    }
    // For wikiforge the flag tells whether the wiki's own state exists, replacing what was found
    // for a feature.
    state_exists = store::WikiStateManager(as_folder(wiki_dir)).exists();
  }

  // Stays 1 for standalone commands called without a stage, since they have no progress to detect.
  std::int64_t number = 1;
  if (stage) {
    number = *stage;
  } else if (name == "wikiforge") {
    const std::optional<std::string> priority = detail::context_text(extra, "priority");
    std::optional<std::int64_t> detected;
    try {
      detected = detail::auto_detect_wikiforge_stage(priority, wiki_dir);
    } catch (const util::JsonParseError& e) {
      emit_wiki_corrupted(store::WikiStateManager(as_folder(wiki_dir)).state_file(), wiki_dir, e.what(), out);
      return false;
    }
    if (!detected) {
      wiki_completion(priority, wiki_dir, out);
      return true;
    }
    number = *detected;
  } else if (!one_of(STANDALONE_COMMANDS, name)) {
    try {
      // The folder found above: the branch is not looked up again.
      number = manager ? detail::auto_detect_stage_in(name, *manager, stage_ids, io.notices()) : 1;
    } catch (const util::JsonParseError& e) {
      const fs::path state_file =
          manager ? manager->state_file() : fs::path(detail::build_state_path(feature_dir));
      emit_feature_corrupted(name, state_file, e.what(), out);
      return false;
    }
  }

  // Has to be tested again here because the earlier test covers only a stage given by the caller;
  // a detected number is known only now.
  if ((!feature_dir || feature_dir->empty()) && folder && precedes_feature(name, number)) {
    // The branch's feature is not the one a stage before the feature exists
    // works towards: nothing is recorded into it.
    folder.reset();
    manager.reset();
    folder_exists = false;
    state_exists = false;
  }

  // Covers given and detected numbers alike and runs before any state is written, so a wrong
  // number leaves the record untouched.
  if (number < 1 || number > total) {
    answer::emit_error("Invalid stage",
               "Stage " + std::to_string(number) + " is not valid. Command '" + name + "' has " +
                   std::to_string(total) + " stages.",
               restart_command(name), {}, out);
    return false;
  }
  const StageDefinition* definition = executor->get_stage_by_num(number);
  if (definition == nullptr) {
    answer::emit_error("Stage not found", "Stage " + std::to_string(number) + " not found in workflow configuration",
               restart_command(name), {}, out);
    return false;
  }

  // Read before update_prompt below, so the prompt sees the progress of earlier calls and not the
  // mark this call is about to make.
  Json prompt_context = Json::object();
  if (manager && state_exists) {
    try {
      prompt_context = manager->get_prompt_context(name, definition->id);
    } catch (const util::NotFoundError& e) {
      answer::emit_error("State file error", e.what(), CREATE_FEATURE_RECOVERY, {}, out);
      return false;
    } catch (const util::JsonParseError& e) {
      answer::emit_error("State file error", e.what(), CREATE_FEATURE_RECOVERY, {}, out);
      return false;
    }
  }

  ExecutionContext run{.command = name,
                       .stage_num = number,
                       .total_stages = total,
                       .feature_dir = folder ? folder->string() : feature_dir.value_or(""),
                       .feature = detail::context_text(extra, "feature").value_or(""),
                       .jira = detail::context_text(extra, "jira").value_or(""),
                       .scope = detail::context_text(extra, "scope").value_or("A"),
                       .folder_exists = folder_exists,
                       .state_exists = state_exists,
                       .dry_run = options.dry_run};
  // Caller arguments win over recorded values: a key present in both is taken from the arguments
  // alone, and the loop after this one adds it.
  for (const auto& [key, value] : prompt_context.items()) {
    if (!extra.contains(key)) run.add(key, value);
  }
  for (const auto& [key, value] : extra.items()) run.add(key, value);
  // An explicit "input" argument takes precedence over the user's text.
  if (options.user_input && !run.extra.contains("input")) run.add("input", *options.user_input);
  run.run_arguments = extra;
  run.user_input = options.user_input;

  // Progress is recorded only where the state existed when the call began.
  const bool record = manager && state_exists && !options.dry_run;
  std::optional<std::string> before;
  // The snapshot must be taken before the update, or restoring it would bring back the
  // "in_progress" mark. If no snapshot could be taken, put_back does nothing.
  if (record) {
    before = manager->snapshot();
    manager->update_prompt(name, definition->id, "in_progress");
  }
  // A stage that did not run must not count as started.
  const auto put_back = [&] {
    if (record && before) manager->restore(*before);
  };
  // The prompt gets the values the JSON road's prompt gets: the stage context
  // of the context loader, flattened as the stage executor flattens it.
  const std::optional<std::string> context_folder =
      folder ? std::optional<std::string>(folder->string()) : std::nullopt;
  // Passed to the executor, which supplies the parsed head of the prompt. It captures local
  // variables by reference, so it must not be kept beyond this call.
  const PromptValues prompt_values = [&](const assets::ParsedHeadblock& parsed) {
    PromptFill fill;
    // The feature state as the call last read or wrote it.
    util::FileReads reads;
    if (manager && state_exists) {
      if (auto text = manager->snapshot()) reads.remember(loader.paths().real_path(manager->state_file()), *text);
    }
    fill.values = SkillExecutor::flatten_context(
        loader.load_context(stage_context_request(name, context_folder, options.user_input, parsed, extra), reads));
    const std::optional<std::string> wiki_folder = wiki_folder_value(name, extra);
    // Set after flattening so that it replaces any wiki_dir the loaded context brought along.
    if (wiki_folder) fill.values["wiki_dir"] = *wiki_folder;
    const Json* completion = util::member(parsed.output, "completion_command");
    // The completion and exit commands are filled in together or not at all: the head must hold a
    // text for it, and the workflow must keep its completion in this folder.
    if (completion != nullptr && completion->is_string() && keeps_completion(name, context_folder)) {
      // If the placeholders cannot be filled, the line is used as written instead of being
      // dropped.
      const std::string& line = completion->get_ref<const std::string&>();
      // Quoted: the agent runs this line as printed.
      fill.completion_command =
          finish_command_line(util::py_format_map(line, fill.values, true).value_or(line), context_folder,
                              non_empty(detail::context_text(extra, "wiki_dir")));
      fill.exit_command = loop_exit_command(name, context_folder);
    }
    return fill;
  };
  StageResult result;
  // An exception and an unsuccessful result need the same cleanup, so the state is restored on
  // both paths; the exception is then rethrown unchanged for the caller to report.
  try {
    result = executor->execute_stage(definition->id, run, out, prompt_values);
  } catch (...) {
    put_back();
    throw;
  }
  // The last stage too is completed by its completion command, once its
  // work is done, not by being shown.
  if (!result.success) put_back();
  return result.success;
}

}  // namespace quenz_brolt::core::stage
