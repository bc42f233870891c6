// The analyze-project driver: finds or starts the analysis of the current
// branch, picks the stage, merges and stores the inputs, and answers the
// stage (or hands a chunk to the chunk handler).
#include "commands/survey_driver/survey_driver.hpp"

#include "core/analysis/git.hpp"
#include "core/assets/prompts.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace quenz_brolt::commands::survey_driver {

namespace {

using detail::emit_error_output;
using detail::Io;

// Marks an input in the prompt that the user has not supplied, as opposed to one supplied as empty
// text.
constexpr const char* NONE_VALUE = "$NONE";

// An option passed as empty text counts as not given, so it cannot overwrite a stored value.
bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

bool valid_scope(std::string_view scope) { return scope == "A" || scope == "B"; }

// The recovery that abandons the analysis branch and starts afresh.
std::string abandon_branch(const std::string& branch) {
  // The branch name is quoted because the text is meant to be pasted into a shell. With -d git
  // refuses to delete a branch that has unmerged commits.
  return "git checkout main && git branch -d " + util::shell_quote(branch) + " && quenz-brolt analyze-project";
}

std::string invalid_scope_message(std::string_view scope) {
  return "Scope must be 'A' (full application) or 'B' (cross-cutting concern), got: " + std::string(scope);
}

// The stage after `stage`, none at or past the last one.
std::optional<long long> next_stage_of(long long stage, long long total_stages, std::string_view scope) {
  if (stage >= total_stages) return std::nullopt;
  // The path splits here by scope and joins again at 11: scope A runs 8, 9, 11 and scope B runs 8,
  // 10, 11.
  if (stage == 8) return scope == "A" ? 9 : 10;
  if (stage == 9 || stage == 10) return 11;
  return stage + 1;
}

// Whether a relative analysis folder stays inside the current folder once
// links are followed.
bool stays_inside(const fs::path& folder) {
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  // If the current folder cannot be determined the answer is false, so the caller refuses the
  // folder rather than going on unchecked.
  return !ec && util::is_inside(folder, here);
}

// Returns the exit code so that a failed step can report and leave in one return statement.
int error(const Io& io, std::string_view type, std::string_view message, std::string_view recovery) {
  emit_error_output(io, type, message, recovery);
  return 1;
}

// The entry of a chunked stage: names the chunk to run, resuming the one
// recorded while the stage is in progress. Writes nothing.
int emit_chunked_entry(const Io& io, long long stage, long long total_stages, const std::string& scope,
                       const core::store::AnalysisStateManager& state_manager) {
  const std::span<const std::string_view> chunk_info = detail::chunk_fragments(stage, scope);
  // Falls back to 1 so that the clamp below always has a valid range, even when the stage has no
  // fragments for this scope.
  const long long total_chunks = chunk_info.empty() ? 1 : static_cast<long long>(chunk_info.size());
  long long resume = 1;
  const std::string stage_id = detail::get_stage_id(stage, scope, io.notices);
  // Resuming is a convenience: when the state cannot be parsed or found, both handlers do nothing
  // and the stage is offered from chunk 1.
  try {
    const core::store::AnalysisState current = state_manager.load();
    if (const core::store::AnalysisStageRecord* record = current.stage(stage_id)) {
      // A missing chunk number or 0 means there is nothing to resume, and a stage no longer in
      // progress starts from the beginning.
      if (record->current_chunk && *record->current_chunk != 0 && record->status == "in_progress") {
        // Keeps the recorded number within the range: with six chunks, a stored 9 resumes at 6 and
        // a stored -2 at 1.
        resume = std::max(1LL, std::min(*record->current_chunk, total_chunks));
      }
    }
  } catch (const util::JsonParseError&) {
  } catch (const util::NotFoundError&) {
  }
  const auto index = static_cast<std::size_t>(resume - 1);
  // The index can pass the end only when the fragment list is empty; the command then still names
  // chunk 1.
  const std::string chunk_id = index < chunk_info.size() ? std::string(chunk_info[index]) : "unknown";
  // The stage is named: detection could answer another one.
  const std::string next_cmd = "quenz-brolt analyze-project --stage=" + std::to_string(stage) +
                               " --chunk=" + std::to_string(resume) + "  # -> " + chunk_id;
  // Changes only the wording: stage 16 is described as writing output in sections, other chunked
  // stages as collecting inputs.
  const bool output = stage == 16;
  const std::string kind = output ? "chunked output" : "multi-part interaction";
  const std::string detail_text =
      output ? "Each chunk will contain a focused section." : "Each part will collect specific inputs through Q&A.";
  const std::string content =
      resume > 1 ? "This stage requires " + kind + ".\n\nResuming from chunk " + std::to_string(resume) + ". " +
                       detail_text + "\n\nRun the following command to continue:"
                 : "This stage requires " + kind + ".\n\nStarting " + kind + " mode. " + detail_text +
                       "\n\nRun the following command to begin:";
  // The next stage passed is the current one, because the following command runs a chunk of this
  // same stage.
  detail::emit_stage_output(io, stage, total_stages, detail::get_stage_title(stage), content, next_cmd, nullptr,
                            stage);
  return 0;
}

// The dry run of a call that passed steps 1 to 6: the scope and the stage
// (or chunk) checked as the call would check them; nothing is written.
int dry_run(const Io& io, const SurveyOptions& o, long long stage, const std::string& project_path,
            const std::string& analysis_dir_path, const core::store::AnalysisInputs& stored) {
  // The same precedence as in the real call: a given scope, then the stored one, then "A". For a
  // new analysis the caller passes empty inputs, so the default applies.
  const std::string scope = given(o.scope) ? *o.scope : (stored.scope.empty() ? "A" : stored.scope);
  if (!valid_scope(scope)) {
    return error(io, "Invalid scope", invalid_scope_message(scope), "quenz-brolt analyze-project --scope=A");
  }
  // chunk_accepted has already emitted its error, so only the exit code is left to return.
  if (o.chunk && !detail::chunk_accepted(io, stage, *o.chunk, scope)) return 1;
  // Without a chunk the stage must have an entry in the table. With one, chunk_accepted has
  // already vouched for the stage, just as the real call hands over to the chunk handler before it
  // looks up the entry.
  if (!o.chunk && detail::stage_entry(stage) == nullptr) {
    return error(io, "Invalid stage", "Stage " + std::to_string(stage) + " is not valid for analyze-project",
                 "quenz-brolt analyze-project --stage=1 --path=" + util::shell_quote(project_path));
  }
  // Names the following stage even when a chunk was asked for, since a dry run does not step
  // through chunks.
  const std::optional<long long> next_stage = next_stage_of(stage, TOTAL_STAGES, scope);
  std::string next_cmd;
  if (next_stage) {
    next_cmd = "quenz-brolt analyze-project # -> " + detail::get_stage_id(*next_stage, scope, io.notices);
  }
  util::Json context = util::Json::object();
  context["analysis_dir"] = analysis_dir_path;
  context["scope"] = scope;
  context["stage"] = stage;
  context["total_stages"] = TOTAL_STAGES;
  if (o.chunk) context["chunk"] = *o.chunk;
  detail::emit_dry_run_output(io, stage, TOTAL_STAGES, detail::get_stage_title(stage), context, next_cmd, next_stage);
  return 0;
}

}  // namespace

// Runs the numbered steps in order and returns 0 for an answer or 1 for an error. Checks come
// before the first write, so a refused new analysis creates no branch and no state. The branch
// name is the link between calls: it leads to the folder, which holds the state.
int run_survey_driver(const SurveyOptions& o, util::Console& out, util::Console& err) {
  // In text mode notices and the answer share one console. Otherwise notices go to err, so they do
  // not mix with what is written to out.
  const Io io{out.stream(), o.text ? out : err, o.text};

  // 1-2. A repository on a branch.
  if (!core::analysis::git::is_git_repo()) {
    return error(io, "Git required", "analyze-project requires a git repository.",
                 "git init && quenz-brolt analyze-project");
  }
  std::string current_branch;
  try {
    current_branch = core::analysis::git::get_current_branch();
  } catch (const core::analysis::git::DetachedHeadError&) {
    // Without a branch name there is no way to tell which analysis the call belongs to.
    return error(io, "Detached HEAD", "Cannot run analyze-project from detached HEAD state.",
                 "git checkout <branch> && quenz-brolt analyze-project");
  } catch (const core::analysis::git::GitNotAvailableError& e) {
    return error(io, "Git error", e.what(), "git status  # verify git is working");
  }

  // 3. An analysis in progress on this branch.
  std::string folder_name;
  std::string analysis_dir_path;
  // Both stay empty when the branch is not an analysis branch; step 6 then fills them. From step 7
  // on they are always set, so they are used without a check.
  std::optional<core::store::AnalysisStateManager> state_manager;
  std::optional<core::store::AnalysisState> state;
  if (core::analysis::git::is_analysis_branch(current_branch)) {
    const auto folder = core::analysis::git::folder_name_of_branch(current_branch);
    if (!folder) {
      return error(io, "Invalid branch", "Cannot extract folder name from branch: " + current_branch,
                   "git checkout main && quenz-brolt analyze-project");
    }
    folder_name = *folder;
    analysis_dir_path = (fs::path(".analysis") / folder_name).string();
    // Tested before anything in the folder is read or written, since a link at .analysis could
    // lead elsewhere.
    if (!stays_inside(analysis_dir_path)) {
      return error(io, "Unsafe analysis folder",
                   "Analysis folder leads outside the repository: " + analysis_dir_path,
                   abandon_branch(current_branch));
    }
    if (!util::path_exists(analysis_dir_path)) {
      return error(io, "Analysis folder missing", "Folder not found: .analysis/" + folder_name + "/",
                   abandon_branch(current_branch));
    }
    state_manager.emplace(analysis_dir_path);
    // The call reads the state once; its updates still read it afresh.
    state_manager->keep_reads();
    // Separates a folder without a state file from one whose file cannot be parsed, so each gets
    // its own message.
    if (!state_manager->exists()) {
      return error(io, "State file not found", "No state.json in " + analysis_dir_path,
                   abandon_branch(current_branch));
    }
    try {
      state = state_manager->load();
    } catch (const util::JsonParseError& e) {
      return error(io, "Corrupted state file", std::string("state.json is corrupted: ") + e.what(),
                   abandon_branch(current_branch));
    }
    // A finished analysis ends the call with success before the options are looked at, so even an
    // explicit stage does not reopen it.
    if (state->workflow_complete) {
      detail::emit_complete_output(
          io, "Analysis Already Complete", "The analysis in " + folder_name + " is already complete.",
          {"Review the reports in .analysis/" + folder_name + "/reports/",
           "Start new analysis: git checkout main && quenz-brolt analyze-project"});
      return 0;
    }
    io.notices.print("[blue]Continuing analysis:[/blue] " + util::escape_markup(folder_name));
  }

  // 4. The stage.
  long long stage = 1;
  if (o.stage) {
    // An explicit stage is taken as it is; whether it exists is checked later, by the chunk
    // handler, the stage table or the dry run.
    stage = *o.stage;
  } else if (state) {
    const auto detected = detail::auto_detect_stage_from_state(*state, io.notices);
    // No stage detected means there is nothing left to run. The report file then decides between a
    // normal completion and an error that points back to stage 16.
    if (!detected) {
      const std::string report = detail::report_path(analysis_dir_path);
      if (util::path_exists(report)) {
        detail::emit_complete_output(io, "Analysis Complete", "This analysis workflow has already been completed.",
                                     {"Review the analysis report", "Start a new analysis with --path=<project>"},
                                     {report});
        return 0;
      }
      return error(io, "Incomplete analysis",
                   "Workflow marked complete but analysis-report.md not found at " + report,
                   "quenz-brolt analyze-project --stage=16");
    }
    stage = *detected;
  }

  // 5. The project.
  std::string project_path;
  // The given path wins over the stored one, and the current folder is used only when there is
  // neither.
  if (given(o.path)) {
    project_path = *o.path;
  } else if (state && !state->project_path.empty()) {
    project_path = state->project_path;
  } else {
    std::error_code ec;
    // With the error code passed in, a failure yields an empty path instead of an exception.
    project_path = fs::current_path(ec).string();
  }

  // 6. A new analysis, only for stage 1 and only when no chunk is asked for.
  if (!state) {
    // A later stage or a chunk builds on recorded state, so it is refused here rather than
    // silently starting a new analysis.
    if (stage != 1 || o.chunk) {
      return error(io, "No analysis in progress",
                   "Not on an analysis branch. Either checkout an existing analysis branch or start fresh.",
                   "git checkout analysis/<project>-<timestamp>  # or: quenz-brolt analyze-project");
    }
    // Checked before the branch is created, so a mistyped path leaves the repository as it was.
    if (!util::path_exists(project_path)) {
      return error(io, "Project path not found", "Path does not exist: " + project_path,
                   "quenz-brolt analyze-project --path=<valid-path>");
    }
    // A scope that would be refused later leaves nothing behind.
    if (given(o.scope) && !valid_scope(*o.scope)) {
      return error(io, "Invalid scope", invalid_scope_message(*o.scope), "quenz-brolt analyze-project --scope=A");
    }
    // Taken once and used for both folder and branch. Step 3 finds the folder again from the
    // branch name, so two separate readings of the clock could break the link.
    const std::string timestamp = util::local_stamp(util::now());
    // Resolved first because "." has no useful last component; from there the project is named
    // after the actual folder. ref_safe_name then makes that name fit for a branch.
    const std::string project_name = core::analysis::git::ref_safe_name(util::resolve_path(project_path).filename().string());
    folder_name = project_name + "-" + timestamp;
    const std::string branch_name = core::analysis::git::build_analysis_branch_name(project_name, timestamp);
    analysis_dir_path = (fs::path(".analysis") / folder_name).string();
    // The folder need not exist yet, but .analysis could already be a link; this has to be known
    // before the state is written below it.
    if (!stays_inside(analysis_dir_path)) {
      return error(io, "Unsafe analysis folder",
                   "Analysis folder leads outside the repository: " + analysis_dir_path,
                   "rm .analysis && quenz-brolt analyze-project");
    }
    // Must come before the branch is created. The dry run of an existing analysis follows further
    // down, once the stored inputs are at hand.
    if (o.dry_run) return dry_run(io, o, stage, project_path, analysis_dir_path, core::store::AnalysisInputs{});
    // The branch comes before the state: if git refuses, no analysis folder is left without a
    // branch that leads to it.
    const auto [created, message] = core::analysis::git::create_and_checkout_branch(branch_name);
    if (!created) {
      return error(io, "Failed to create branch", message,
                   "git branch -d " + util::shell_quote(branch_name) + " 2>/dev/null; quenz-brolt analyze-project");
    }
    io.notices.print("[green]Created branch:[/green] " + util::escape_markup(branch_name));
    state_manager.emplace(analysis_dir_path);
    state_manager->keep_reads();
    // The fresh state goes through the same steps as a loaded one from here on.
    state = state_manager->initialize(project_path, branch_name);
  }

  // Reached only for an analysis already in progress, since a new one returned above. Its stored
  // inputs supply the scope.
  if (o.dry_run) return dry_run(io, o, stage, project_path, analysis_dir_path, state->inputs);

  // 7. Scope and inputs: given ones win, then stored ones.
  const core::store::AnalysisInputs& stored = state->inputs;
  // Keeps the stored value when the option is absent or empty, so an input can be replaced from
  // the command line but not cleared.
  const auto merged = [](const std::optional<std::string>& arg, const std::string& kept) {
    return given(arg) ? *arg : kept;
  };
  const std::string effective_scope = given(o.scope) ? *o.scope : (stored.scope.empty() ? "A" : stored.scope);
  // Needed again although step 6 checks a new analysis: an analysis in progress has not had its
  // given scope checked, and the stored one could be invalid too.
  if (!valid_scope(effective_scope)) {
    return error(io, "Invalid scope", invalid_scope_message(effective_scope), "quenz-brolt analyze-project --scope=A");
  }
  const std::string effective_concern_type = merged(o.concern_type, stored.concern_type);
  const std::string effective_context = merged(o.context, stored.context);
  const std::string resolved_current = merged(o.current_impl, stored.current_impl);
  const std::string resolved_target = merged(o.target_impl, stored.target_impl);
  const long long total_stages = TOTAL_STAGES;

  // 8. Storing them.
  if (given(o.scope) || given(o.context) || given(o.concern_type) || given(o.current_impl) ||
      given(o.target_impl)) {
    // All five inputs are written together, kept ones included: with scope B stored and only a
    // context given, B is written back beside the new context. The values are passed by position,
    // so their order must match the fields of AnalysisInputs.
    state_manager->update_inputs({effective_scope, effective_context, effective_concern_type, resolved_current,
                                  resolved_target});
  }
  // Only a given path is stored; one taken from the state or the current folder causes no write.
  if (given(o.path)) state_manager->update_project_path(project_path);

  // 9-10. The variables of the prompt; "$NONE" for inputs not yet given.
  util::Json render_context = state_manager->get_context_for_prompt();
  render_context["stage"] = stage;
  render_context["total_stages"] = total_stages;
  // Up to stage 2, while input collection is not completed, the prompt should show what still has
  // to be asked. Later stages keep the stored values.
  if (stage <= 2 && !state->is_stage_complete("01b-input-collection")) {
    // Two inputs appear under a short and a long key; both must be set, or a prompt using the
    // other one would show a different value.
    const std::pair<const std::optional<std::string>*, std::vector<const char*>> inputs[] = {
        {&o.path, {"project_path"}},
        {&o.scope, {"scope"}},
        {&o.context, {"context"}},
        {&o.concern_type, {"concern_type"}},
        {&o.current_impl, {"current_impl", "current_implementation"}},
        {&o.target_impl, {"target_impl", "target_implementation"}},
    };
    for (const auto& [arg, keys] : inputs) {
      // Tests for presence, not for given(): an option passed as empty text counts as answered and
      // is left alone. An omitted one is overwritten with "$NONE", even if the context already
      // held a value such as the default project path.
      if (arg->has_value()) continue;
      for (const char* key : keys) render_context[key] = NONE_VALUE;
    }
  }

  // 11. A chunk.
  if (o.chunk) {
    // From here the chunk handler records the progress and decides the exit code. The verify
    // option is passed on only here, so it has no effect on a call without a chunk.
    return detail::emit_chunk_stage(io, stage, *o.chunk, analysis_dir_path, render_context, *state_manager,
                                    o.verify);
  }

  // 12. The stage's fragment.
  const StageEntry* entry = detail::stage_entry(stage);
  // Guards the use of entry->fragment below: a stage outside the table has no entry.
  if (entry == nullptr) {
    return error(io, "Invalid stage", "Stage " + std::to_string(stage) + " is not valid for analyze-project",
                 "quenz-brolt analyze-project --stage=1 --path=" + util::shell_quote(project_path));
  }
  std::string fragment;
  try {
    fragment = core::assets::get_prompt_fragment(WORKFLOW, entry->fragment);
  } catch (const util::NotFoundError&) {
    return error(io, "Fragment not found", "Prompt fragment not found: " + std::string(entry->fragment),
                 "quenz-brolt analyze-project --stage=" + std::to_string(stage));
  }

  // 13. What comes next.
  const std::optional<long long> next_stage = next_stage_of(stage, total_stages, effective_scope);
  std::string next_cmd;
  // Past the last stage next_cmd stays empty and next_stage unset, which tells the output that
  // nothing follows.
  if (next_stage) {
    next_cmd = "quenz-brolt analyze-project # -> " + detail::get_stage_id(*next_stage, effective_scope, io.notices);
  }
  const std::string rendered =
      core::assets::render_prompt(fragment, detail::with_answer_commands(render_context, next_cmd));

  // 14. The answer.
  if (detail::has_chunks(stage)) return emit_chunked_entry(io, stage, total_stages, effective_scope, *state_manager);
  // Only stages without chunks get here. A chunked stage has returned with its entry text and is
  // recorded when its first chunk is run.
  const std::string stage_id = detail::get_stage_id(stage, effective_scope, io.notices);
  core::store::AnalysisState current;
  try {
    // Loads the state again because the copy from the start of the call predates the updates of
    // steps 7 and 8.
    current = state_manager->load();
  } catch (const util::JsonParseError& e) {
    return error(io, "Corrupted state file", std::string("Analysis state file is corrupted: ") + e.what(),
                 detail::reset_state_command(analysis_dir_path));
  }
  // Recorded before the prompt is emitted, so a prompt is not handed out without a trace in the
  // state. The stage stays in progress; the start of the next one marks it completed.
  state_manager->update_stages(detail::starting_stage(current, stage_id, {.artifacts = std::vector<std::string>{},
                                                                          .stage_num = stage}));
  // Stage 1 alone passes the prompt variables along with the answer; other stages pass none.
  detail::emit_stage_output(io, stage, total_stages, detail::get_stage_title(stage), rendered, next_cmd,
                            stage == 1 ? &render_context : nullptr, next_stage);
  return 0;
}

}  // namespace quenz_brolt::commands::survey_driver
