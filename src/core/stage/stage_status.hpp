// The stage-status commands: update-stage records an agent's progress in a
// workflow's state file, list-stages shows a workflow's stages with the
// status the state file records for each.
//
// Feature workflows use the feature state of the given folder or of the
// current branch; wikiforge uses the wiki state. The stateless workflows
// (STATELESS_WORKFLOWS of core/workflow/configs/workflow_kinds.hpp) keep no state. Errors are
// error boxes on the answer stream, each with its recovery command.
#pragma once

#include "core/stage/stages.hpp"
#include "core/store/state.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::core::stage {

// The status words update-stage accepts.
inline constexpr std::array<std::string_view, 5> UPDATE_STATUSES{"completed", "skipped", "failed", "pending",
                                                                 "in_progress"};

// The analysis stage a stage text (a number, or an id the analysis state
// records) names in a scope ("A" or "B"): its number and the id the state
// records it under; none for a text that names no stage of that scope. The
// analysis stage table lies above this module, so the caller passes it in.
using AnalysisStageLookup = std::optional<std::pair<long long, std::string>> (*)(std::string_view stage,
                                                                                  std::string_view scope);

struct UpdateStageArgs {
  std::string workflow;
  // A stage id, a short id ("03") or a number; none: the recorded current stage.
  std::optional<std::string> stage = std::nullopt;
  std::string status;
  // Paths separated by commas; each must lie inside the repository.
  std::optional<std::string> artifacts = std::nullopt;
  std::optional<std::string> feature_dir = std::nullopt;
  std::optional<std::string> wiki_dir = std::nullopt;
  // With it, "analyze-project" records into the current analysis.
  AnalysisStageLookup analysis_stage = nullptr;
};

// Records the stage's status: "completed" (and "skipped") records the
// workflow "in_progress" at that stage, or "completed" at its last stage
// (wiki: the stage joins the finished ones); "pending" and "in_progress" are
// stored as given; "failed" changes nothing. analyze-project (given an
// `analysis_stage` lookup) records into the analysis of the analysis branch,
// else the newest under .analysis/: "completed" and "skipped" as completed,
// "pending" and "in_progress" as given. Prints one line on the console of
// `io` (boxes on its out). True unless an error box was printed.
// InvalidValueError for a status outside UPDATE_STATUSES.
bool run_update_stage(const UpdateStageArgs& args, const StageIo& io = {});

struct ListStagesArgs {
  std::string workflow;
  std::optional<std::string> feature_dir = std::nullopt;
  std::optional<std::string> wiki_dir = std::nullopt;
  bool json = false;
};

// One row per stage: number, id, title and recorded status, as lines on the
// console of `io` or, with `json`, one JSON document on its out. True unless
// an error box was printed.
bool run_list_stages(const ListStagesArgs& args, const StageIo& io = {});

namespace detail {

struct StageRow {
  long long stage = 0;
  std::string stage_id;
  std::string title;
  std::string status;  // "completed", "in_progress" or "pending"
};

// The stage ids with the statuses a feature record implies: a completed
// workflow has every stage completed; otherwise the stages before the
// recorded one are completed, the recorded one has the record's status and
// the later ones are pending (all pending without a usable record).
std::vector<std::string> feature_statuses(const std::vector<std::string>& ids,
                                          const std::optional<store::WorkflowProgress>& record);

// Per wiki stage: completed when finished (all after workflow_complete), the
// current status for the current stage ("in_progress" when empty), else pending.
std::vector<std::string> wiki_statuses(const std::vector<std::string>& ids, const store::WikiState& state);

}  // namespace detail

}  // namespace quenz_brolt::core::stage
