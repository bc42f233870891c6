/*
 * Records the progress of a workflow's stage and lists a workflow's stages with their status, for
 * feature, wiki and analysis state files. Both entry points look up the workflow, pick a state
 * manager for it, then load the state and map it onto the workflow's stage list. Refusals go to
 * the answers stream as an error box naming a recovery command and end in false, while progress
 * lines and the stage table go to the notices console. An update checks status, workflow, target,
 * stage and artifacts in that order before it writes, so a refused one leaves the stage record as
 * it was. Analysis updates take their own path, because their stages depend on the scope held in
 * the analysis state.
 */
#include "core/stage/stage_status.hpp"

#include "core/analysis/git.hpp"
#include "core/answer/emit.hpp"
#include "core/assets/prompts.hpp"
#include "core/repo/feature_locator.hpp"
#include "core/repo/utils.hpp"
#include "core/stage/stage_runner.hpp"
#include "core/workflow/configs/registry.hpp"
#include "util/console.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

#include <algorithm>

namespace quenz_brolt::core::stage {

namespace {

using workflow::StageDefinition;
using workflow::WorkflowConfig;

// Linear search over a fixed name table; an exact, case-sensitive match is needed, so "Completed"
// is not "completed".
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The workflow name may be whatever the user typed, so it is quoted to keep the suggested command
// valid in a shell.
std::string list_stages_command(std::string_view workflow) {
  return "quenz-brolt list-stages " + util::shell_quote(workflow);
}

// The state file a workflow's progress goes to.
struct Target {
  // find_target sets at most one of the two, the wiki for wikiforge and the feature for other
  // workflows. Both stay empty when a listing finds no feature folder.
  std::optional<store::FeatureStateManager> feature;
  std::optional<store::WikiStateManager> wiki;

  bool any() const { return feature || wiki; }
  // Needs any() to be true: with both members empty this would dereference an empty optional.
  // shown() inherits the same precondition. The file itself need not exist yet.
  const fs::path& state_file() const { return feature ? feature->state_file() : wiki->state_file(); }
  std::string shown() const { return util::display_path(state_file()); }
};

// Updates ask for Folder, since they need somewhere to write; listings ask for Optional, since
// they can still show the stages without any state.
enum class Need { Folder, Optional };

// The target of a workflow, or none after an error box. With Need::Folder a
// feature workflow must have an existing feature folder; otherwise a missing
// one gives an empty target.
std::optional<Target> find_target(std::string_view workflow, const std::optional<std::string>& feature_dir,
                                  const std::optional<std::string>& wiki_dir, Need need, std::ostream& out) {
  // Two kinds of "nothing" leave this function: nullopt means an error box was already written and
  // the caller must just stop, while a Target with any() false means there is simply no state to
  // read.
  Target target;
  if (workflow == "wikiforge") {
    if (!wiki_dir_inside(wiki_dir)) {
      emit_invalid_wiki_folder(*wiki_dir, list_stages_command(workflow), out);
      return std::nullopt;
    }
    // An empty wiki folder argument is treated like a missing one, so the manager receives nullopt
    // in both cases.
    target.wiki.emplace(wiki_dir && !wiki_dir->empty() ? std::optional<fs::path>(*wiki_dir) : std::nullopt);
    return target;
  }
  std::optional<fs::path> folder;
  if (feature_dir && !feature_dir->empty()) {
    try {
      // A folder named by the caller must resolve or the call fails; the current branch is
      // consulted only when no value, or an empty one, was given.
      folder = resolve_feature_value(*feature_dir);
    } catch (const util::NotFoundError& e) {
      emit_invalid_feature_folder(e.what(), out);
      return std::nullopt;
    }
  } else {
    folder = repo::find_feature_dir(repo::find_repo_root());
  }
  // The folder's existence is not tested here: a listing asks the manager's exists() later and
  // falls back to "pending" rows.
  if (need == Need::Optional) {
    if (folder) target.feature.emplace(*folder);
    return target;
  }
  if (!folder) {
    emit_no_feature_branch(out);
    return std::nullopt;
  }
  // A folder can be known by name and still be absent on disk, so it is tested before a manager is
  // built that would write into it.
  if (!util::is_directory(*folder)) {
    answer::emit_error("Feature folder not found", "Feature folder does not exist: " + folder->string(),
               "quenz-brolt create-feature 'your feature description'", {}, out);
    return std::nullopt;
  }
  target.feature.emplace(*folder);
  return target;
}

void emit_corrupted(std::string_view workflow, const Target& target, const std::optional<std::string>& wiki_dir,
                    std::string_view error, std::ostream& out) {
  if (target.wiki) {
    emit_wiki_corrupted(target.state_file(), wiki_dir, error, out);
  } else {
    emit_feature_corrupted(workflow, target.state_file(), error, out);
  }
}

// A stage of the workflow by id, short id or number.
const StageDefinition* find_stage(const WorkflowConfig& config, std::string_view text) {
  // At most nine digits are read as a number, which keeps std::stoi inside the range of a 32-bit
  // int (999999999 is below 2147483647), so it cannot throw. Ten digits or more fall through to
  // the lookup by id.
  const bool digits = !text.empty() && text.size() <= 9 &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Leading zeros vanish in the conversion, so "3" and "03" both look up stage number 3.
  if (digits) return config.get_stage_by_num(std::stoi(std::string(text)));
  return config.get_stage(text);
}

// The stage the agent is on, by the state: the recorded current stage, or
// the one after it when that stage was recorded done; none when nothing is
// recorded.
const StageDefinition* recorded_stage(const WorkflowConfig& config, std::string_view workflow, const Target& target) {
  // Both kinds of state are reduced to the same pair, a current stage and whether it is done. The
  // wiki keeps this as a status word; a feature record counts as done when its completed stage
  // equals its current one.
  std::string current;
  bool done = false;
  if (target.wiki) {
    if (!target.wiki->exists()) return nullptr;
    const store::WikiState state = target.wiki->load();
    current = state.current_stage;
    done = state.current_status == "completed";
  } else {
    if (!target.feature->exists()) return nullptr;
    // One state file can hold several workflows, so an existing file may still have no record for
    // this one.
    const auto record = target.feature->load().workflow(workflow);
    if (!record) return nullptr;
    current = record->current_stage;
    done = !record->completed_stage.empty() && record->completed_stage == current;
  }
  const StageDefinition* stage = current.empty() ? nullptr : find_stage(config, current);
  if (stage == nullptr || !done) return stage;
  // With stage 2 recorded done this yields stage 3. After the last stage there is no successor, so
  // the last stage itself is returned and a repeated update lands on it again.
  const StageDefinition* next = config.get_stage_by_num(stage->stage_num + 1);
  return next != nullptr ? next : stage;
}

// Artifact paths from "a, b,c"; none after an error box.
std::optional<std::vector<std::string>> parse_artifacts(const UpdateStageArgs& args, const std::string& stage_id,
                                                        std::ostream& out) {
  // Blank parts are dropped, so "a.md, ,b.md" gives two paths and " , " gives an empty list rather
  // than an error. The first path outside the repository rejects the whole list. The caller must
  // have checked that args.artifacts holds a value.
  std::vector<std::string> artifacts;
  const fs::path root = repo::find_repo_root();
  for (const std::string& part : util::py_split(*args.artifacts, ",")) {
    std::string artifact = util::py_strip(part);
    if (artifact.empty()) continue;
    if (!util::is_inside(fs::path(artifact), root)) {
      answer::emit_error("Invalid artifact path", "Artifact path lies outside the repository: " + artifact,
                 "quenz-brolt update-stage " + util::shell_quote(args.workflow) + " " + stage_id + " --status " +
                     args.status,
                 {}, out);
      return std::nullopt;
    }
    artifacts.push_back(std::move(artifact));
  }
  return artifacts;
}

// What a status word records.
std::string recorded_status(std::string_view status, const StageDefinition& stage, const WorkflowConfig& config,
                            bool wiki) {
  // Words other than the two finishing ones are recorded as given. "skipped" is not stored as
  // such, because both finishing words mean that the run moves on.
  if (status != "completed" && status != "skipped") return std::string(status);
  if (wiki) return "completed";
  // A feature record has one status for the whole workflow, and feature_statuses reads "completed"
  // there as every stage done. Finishing stage 3 of 5 therefore records "in_progress", and only
  // stage 5 records "completed". Wiki states list finished stages one by one and need no such
  // distinction.
  const bool last = stage.stage_num >= static_cast<int>(config.total_stages());
  return last ? "completed" : "in_progress";
}

constexpr const char* ANALYSIS = "analyze-project";
constexpr const char* ANALYSIS_RECOVERY = "quenz-brolt analyze-project";

// update-stage for the analysis: the stage recorded in the current analysis.
bool update_analysis_stage(const UpdateStageArgs& args, const StageIo& io) {
  std::ostream& out = io.answers();
  fs::path folder;
  try {
    folder = analysis::git::find_current_analysis_folder();
  } catch (const util::NotFoundError&) {
    answer::emit_error("No analysis found", "No analysis is in progress: no analysis branch and no folder under .analysis/.",
               ANALYSIS_RECOVERY, {}, out);
    return false;
  }
  store::AnalysisStateManager manager(folder);
  const std::string file = util::display_path(manager.state_file());
  if (!manager.exists()) {
    answer::emit_error("No analysis state", "Analysis state file not found: " + file, ANALYSIS_RECOVERY, {}, out);
    return false;
  }
  // The state is loaded before the stage is chosen, because it supplies the scope that decides
  // which stages exist and the default stage when none is given.
  store::AnalysisState state;
  try {
    state = manager.load();
  } catch (const util::JsonParseError& e) {
    answer::emit_error("Corrupted state file", std::string("Analysis state file is corrupted: ") + e.what(),
               "rm " + util::shell_quote(file) + " && quenz-brolt analyze-project --stage=1", {}, out);
    return false;
  }
  // An analysis state without a scope is treated as scope "A".
  const std::string scope = state.inputs.scope.empty() ? "A" : state.inputs.scope;
  const std::string given = args.stage ? *args.stage : state.current_stage;
  // The lookup is skipped for an empty name, which arises when nothing is recorded or an empty
  // stage was passed; the error text below tells these two apart.
  const auto stage = given.empty() ? std::nullopt : args.analysis_stage(given, scope);
  if (!stage) {
    answer::emit_error("Unknown stage",
               args.stage ? "Stage '" + given + "' is not a stage of analyze-project in scope " + scope + "."
                          : std::string("No stage given and none is recorded for analyze-project."),
               ANALYSIS_RECOVERY, {}, out);
    return false;
  }
  const auto& [number, stage_id] = *stage;
  store::StageUpdate update{.stage_num = number};
  if (args.artifacts) {
    // Artifacts are checked even for a "failed" update, so a bad path is reported before the early
    // return below.
    auto artifacts = parse_artifacts(args, stage_id, out);
    if (!artifacts) return false;
    update.artifacts = std::move(*artifacts);
  }

  const std::string line_head = std::string(ANALYSIS) + " stage " + util::escape_markup(stage_id) + ": ";
  const std::string shown = util::escape_markup(file);
  // A failure is only announced: the manager is not called, and the command still counts as
  // successful.
  if (args.status == "failed") {
    io.notices().print("[yellow][!][/yellow] " + line_head + "failed (state left as it was in " + shown + ")");
    return true;
  }
  const bool done = args.status == "completed" || args.status == "skipped";
  // A finished stage leaves no chunk in progress.
  const store::AnalysisStageRecord* record = state.stage(stage_id);
  // The flag is raised only when the loaded state really holds a chunk for this stage, and never
  // for a status that leaves the stage open.
  update.clear_chunk = done && record != nullptr && record->current_chunk.has_value();
  const std::string recorded = done ? "completed" : args.status;
  manager.update_stage(stage_id, recorded, update);
  io.notices().print("[green][ok][/green] " + line_head + args.status + " (recorded as " + recorded + " in " + shown +
                     ")");
  return true;
}

// A wiki whose run has ended: marked complete, or every stage finished.
bool wiki_finished(const WorkflowConfig& config, const store::WikiState& state) {
  // The explicit flag wins even if the list of finished stages is incomplete.
  if (state.workflow_complete) return true;
  return std::all_of(config.stages().begin(), config.stages().end(), [&](const StageDefinition& stage) {
    return std::find(state.stages_complete.begin(), state.stages_complete.end(), stage.id) !=
           state.stages_complete.end();
  });
}

// Width is counted in characters, not bytes, so titles with accented letters still line up. Text
// that is already wide enough is returned uncut.
std::string pad(std::string text, std::size_t width) {
  const std::size_t length = util::utf8::length(text);
  if (length < width) text.append(width - length, ' ');
  return text;
}

}  // namespace

namespace detail {

// Derives one status per id from a single position: the stages before the current one count as
// completed, the ones after it as pending. With ids a, b, c, d and "in_progress" at c, the result
// is completed, completed, in_progress, pending. No record, or a current stage not among the ids,
// leaves everything pending; a "completed" record marks everything completed. The result has the
// same length and order as ids.
std::vector<std::string> feature_statuses(const std::vector<std::string>& ids,
                                          const std::optional<store::WorkflowProgress>& record) {
  std::vector<std::string> statuses(ids.size(), "pending");
  if (!record) return statuses;
  if (record->status == "completed") return std::vector<std::string>(ids.size(), "completed");
  const auto it = std::find(ids.begin(), ids.end(), record->current_stage);
  if (record->current_stage.empty() || it == ids.end()) return statuses;
  const auto current = static_cast<std::size_t>(it - ids.begin());
  for (std::size_t i = 0; i < current; ++i) statuses[i] = "completed";
  if (record->status == "in_progress") statuses[current] = "in_progress";
  return statuses;
}

// Each id is judged on its own, so finished stages need not be contiguous. Being listed as
// finished outranks being the current stage, and a current stage without a status word shows as
// "in_progress".
std::vector<std::string> wiki_statuses(const std::vector<std::string>& ids, const store::WikiState& state) {
  std::vector<std::string> statuses;
  statuses.reserve(ids.size());
  for (const std::string& id : ids) {
    const bool finished =
        std::find(state.stages_complete.begin(), state.stages_complete.end(), id) != state.stages_complete.end();
    if (state.workflow_complete || finished) {
      statuses.emplace_back("completed");
    } else if (!state.current_stage.empty() && id == state.current_stage) {
      statuses.push_back(state.current_status.empty() ? "in_progress" : state.current_status);
    } else {
      statuses.emplace_back("pending");
    }
  }
  return statuses;
}

}  // namespace detail

bool run_update_stage(const UpdateStageArgs& args, const StageIo& io) {
  // A bad status word is a caller's error, so it is thrown rather than shown as an error box,
  // before any folder or state is looked at.
  if (!one_of(UPDATE_STATUSES, args.status)) {
    throw util::InvalidValueError("Invalid status '" + args.status +
                                  "': expected completed, skipped, failed, pending or in_progress");
  }
  std::ostream& out = io.answers();
  const std::string& workflow = args.workflow;
  if (one_of(STATELESS_WORKFLOWS, workflow)) {
    answer::emit_error("Stateless workflow", "Workflow '" + workflow + "' keeps no stage state; there is nothing to update.",
               list_stages_command(workflow), {}, out);
    return false;
  }
  // Without an analysis_stage callback the analysis has no special path and is looked up in the
  // registry like any other workflow.
  if (workflow == ANALYSIS && args.analysis_stage != nullptr) return update_analysis_stage(args, io);
  const WorkflowConfig* config = workflow::configs::get_workflow(workflow);
  if (config == nullptr) {
    emit_unknown_workflow(workflow, out);
    return false;
  }
  std::optional<Target> target = find_target(workflow, args.feature_dir, args.wiki_dir, Need::Folder, out);
  if (!target) return false;

  try {
    // An empty stage argument is refused as unknown; only an absent one falls back to the recorded
    // stage.
    const StageDefinition* stage =
        args.stage ? (args.stage->empty() ? nullptr : find_stage(*config, *args.stage))
                   : recorded_stage(*config, workflow, *target);
    if (stage == nullptr) {
      answer::emit_error("Unknown stage",
                 args.stage ? "Stage '" + *args.stage + "' is not a stage of " + workflow + "."
                            : "No stage given and none is recorded for " + workflow + ".",
                 list_stages_command(workflow), {}, out);
      return false;
    }
    // Stays nullopt when no artifacts were given, which update_prompt can tell apart from an empty
    // list.
    std::optional<std::vector<std::string>> artifacts;
    if (args.artifacts) {
      artifacts = parse_artifacts(args, stage->id, out);
      if (!artifacts) return false;
    }

    util::Console& console = io.notices();
    const std::string line_head = util::escape_markup(workflow) + " stage " + stage->id + ": ";
    const std::string file = util::escape_markup(target->shown());
    // Returns before any write, so the recorded position survives and the stage can be run again.
    // Stage and artifacts have been validated by then.
    if (args.status == "failed") {
      console.print("[yellow][!][/yellow] " + line_head + "failed (state left as it was in " + file + ")");
      return true;
    }
    const std::string recorded = recorded_status(args.status, *stage, *config, target->wiki.has_value());
    if (target->wiki) {
      // Stage 1 of a finished wiki begins its next run.
      if (stage->stage_num == 1 && target->wiki->exists() && wiki_finished(*config, target->wiki->load())) {
        target->wiki->start_new_run();
      }
      target->wiki->update_stage(stage->id, recorded, stage->stage_num);
    } else {
      target->feature->update_prompt(workflow, stage->id, recorded, artifacts,
                                     args.status == "completed" || args.status == "skipped");
    }
    // Both words are shown because they can differ: "skipped" on a middle stage of a feature
    // workflow is recorded as "in_progress".
    console.print("[green][ok][/green] " + line_head + args.status + " (recorded as " + recorded + " in " + file + ")");
    if (target->wiki && artifacts && !artifacts->empty()) {
      console.print("[yellow][!][/yellow] The wiki state keeps no artifacts: they are not recorded");
    }
    return true;
  } catch (const util::JsonParseError& e) {
    emit_corrupted(workflow, *target, args.wiki_dir, e.what(), out);
    return false;
  }
}

bool run_list_stages(const ListStagesArgs& args, const StageIo& io) {
  std::ostream& out = io.answers();
  const std::string& workflow = args.workflow;
  std::vector<detail::StageRow> rows;
  const WorkflowConfig* config = workflow::configs::get_workflow(workflow);
  if (config != nullptr) {
    for (const StageDefinition& stage : config->stages()) {
      rows.push_back({stage.stage_num, stage.id, stage.title, "pending"});
    }
  } else {
    // A workflow missing from the registry is still listed if it has prompt fragments: rows are
    // numbered from 1 in fragment order and have no title.
    long long number = 0;
    for (std::string& id : assets::get_stage_order(workflow)) rows.push_back({++number, std::move(id), "", "pending"});
  }
  if (rows.empty()) {
    emit_unknown_workflow(workflow, out);
    return false;
  }

  std::optional<Target> target;
  // Unregistered and stateless workflows get no target, so their rows keep "pending" and no state
  // file is reported.
  if (config != nullptr && !one_of(STATELESS_WORKFLOWS, workflow)) {
    target = find_target(workflow, args.feature_dir, args.wiki_dir, Need::Optional, out);
    if (!target) return false;
  }
  bool with_state = false;
  if (target && target->any()) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(row.stage_id);
    try {
      std::vector<std::string> statuses;
      if (target->wiki && target->wiki->exists()) {
        statuses = detail::wiki_statuses(ids, target->wiki->load());
      } else if (target->feature && target->feature->exists()) {
        statuses = detail::feature_statuses(ids, target->feature->load().workflow(workflow));
      }
      // Rows are not empty at this point, so statuses is empty exactly when no state file was
      // read. A file without a record for this workflow still counts as state, with every row
      // pending.
      with_state = !statuses.empty();
      for (std::size_t i = 0; i < statuses.size(); ++i) rows[i].status = statuses[i];
    } catch (const util::JsonParseError& e) {
      emit_corrupted(workflow, *target, args.wiki_dir, e.what(), out);
      return false;
    }
  }

  if (args.json) {
    // The JSON type keeps insertion order, so the order of these assignments is the order of keys
    // in the printed document.
    Json doc = Json::object();
    doc["workflow"] = workflow;
    doc["total_stages"] = rows.size();
    doc["state_file"] = with_state ? Json(target->shown()) : Json(nullptr);
    Json stages = Json::array();
    for (const auto& row : rows) {
      stages.push_back({{"stage", row.stage}, {"stage_id", row.stage_id}, {"title", row.title}, {"status", row.status}});
    }
    doc["stages"] = std::move(stages);
    out << util::to_json(doc) << '\n';
    return true;
  }

  std::size_t id_width = 0;
  std::size_t title_width = 0;
  for (const auto& row : rows) {
    id_width = std::max(id_width, util::utf8::length(row.stage_id));
    title_width = std::max(title_width, util::utf8::length(row.title));
  }
  util::Console& console = io.notices();
  console.print("[bold]" + util::escape_markup(workflow) + "[/bold]: " + std::to_string(rows.size()) + " stages, " +
                (with_state ? "state " + util::escape_markup(target->shown()) : std::string("no state file")));
  for (const auto& row : rows) {
    std::string number = std::to_string(row.stage);
    // Right-aligns numbers to three columns, so 7 and 12 end at the same position; longer numbers
    // are left whole.
    if (number.size() < 3) number.insert(0, 3 - number.size(), ' ');
    // Padding comes before escaping, since escape characters added for the markup would otherwise
    // be counted as visible width and shift the columns.
    console.print(util::escape_markup(number + "  " + pad(row.stage_id, id_width) + "  " +
                                      pad(row.title, title_width) + "  " + row.status));
  }
  return true;
}

}  // namespace quenz_brolt::core::stage
