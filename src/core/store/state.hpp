// The workflow state store: feature state `<feature>/.state/state.json`,
// analysis state `.analysis/<project>-<stamp>/state.json`, wiki state
// `wiki/state.json`, and the constitution completeness check.
//
// Documents are written through the one JSON writer to a temporary file
// beside the target and renamed. Reading: a missing file is exists() false
// and a NotFoundError from load(); text that is not a JSON object makes
// load() raise JsonParseError (the message names the file). Keys the store
// does not know are kept when it rewrites a document; a corrupt document is
// never overwritten (the update raises JsonParseError instead).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::core::store {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// "schema_version" of every state document.
inline constexpr const char* STATE_SCHEMA_VERSION = "1.0";

namespace detail {

// What a manager that keeps its reads last read from or wrote to its state
// file: the bytes and the document they hold.
struct KeptState {
  bool on = false;
  std::optional<std::string> text;
  std::shared_ptr<const Json> doc;
};

}  // namespace detail

// ---------------------------------------------------------------- feature

struct FeatureMetadata {
  std::string short_name;
  std::string description;
  std::optional<std::string> jira;  // written as null when none
};

// One workflow's record in the feature state.
struct WorkflowProgress {
  std::string status;         // "pending", "in_progress", "completed" (as found)
  std::string current_stage;  // the stage id last recorded, "" when none
  // The stage id update-stage last recorded done (completed or skipped), ""
  // when none: equal to current_stage, the agent has gone on to the next
  // stage; a stage only shown leaves it behind.
  std::string completed_stage = {};
};

// A read view of the feature state.
struct FeatureState {
  std::string schema_version;
  FeatureMetadata feature;
  // Every top-level object but "feature", in file order.
  std::vector<std::pair<std::string, WorkflowProgress>> workflows;

  // The record of a workflow, none when the state has none.
  std::optional<WorkflowProgress> workflow(std::string_view name) const;
};

class FeatureStateManager {
 public:
  explicit FeatureStateManager(fs::path feature_dir);

  // From now on the manager reads its file once: later reads answer what it
  // last read or wrote. For one request in which nothing else writes the file.
  void keep_reads() { kept_.on = true; }

  const fs::path& feature_dir() const { return feature_dir_; }
  // `<feature_dir>/.state/state.json`.
  const fs::path& state_file() const { return state_file_; }

  bool exists() const;
  // Creates the state with the metadata. An existing state keeps its
  // workflow records and its creation time; only the metadata is replaced.
  void initialize(const FeatureMetadata& metadata);
  // Records workflow `prompt` at stage id `stage` with `status` ("pending",
  // "in_progress" or "completed"; InvalidValueError otherwise, and for a
  // workflow id that is not a safe name or is "feature"). Creates the state
  // when there is none. Given artifacts replace the record's "artifacts".
  // With `stage_done` the record's "completed_stage" names the stage; without
  // it a "completed_stage" naming this stage goes (the stage is no longer
  // done) and any other stays.
  void update_prompt(std::string_view prompt, std::string_view stage, std::string_view status,
                     const std::optional<std::vector<std::string>>& artifacts = std::nullopt,
                     bool stage_done = false);
  // The state file's bytes, none without a file; restore() writes them back
  // (through a temporary file), undoing the updates made since.
  std::optional<std::string> snapshot() const;
  void restore(const std::string& snapshot) const;
  FeatureState load() const;
  // Variables for a stage of a workflow: "short_name", "description",
  // "jira" ("" when none), "stage_id", "workflow_status" ("pending" when the
  // workflow has no record), "current_stage". NotFoundError without a state
  // file, JsonParseError for a corrupt one.
  Json get_prompt_context(std::string_view command, std::string_view stage_id) const;

 private:
  fs::path feature_dir_;
  fs::path state_file_;
  mutable detail::KeptState kept_;
};

// The folder of a feature value: an absolute path, or one that begins with
// `specs_dir`, or a relative path with a "/" naming an existing folder, is
// taken as it is; any other value names a folder under `specs_dir`. The
// folder need not exist. NotFoundError for an empty value, a NUL byte, a
// folder outside the repository root around the working folder, or
// `specs_dir` itself.
fs::path resolve_feature_folder(std::string_view feature_dir, const fs::path& specs_dir = "specs");

// --------------------------------------------------------------- analysis

struct AnalysisInputs {
  std::string scope;
  std::string context;
  std::string concern_type;
  std::string current_impl;
  std::string target_impl;
};

struct AnalysisStageRecord {
  std::string status{};
  std::optional<long long> current_chunk{};  // none when absent or null
  std::optional<long long> stage_num{};
  std::vector<std::string> artifacts{};
};

// A read view of the analysis state.
struct AnalysisState {
  bool workflow_complete = false;
  std::string project_path;
  std::string git_branch;
  std::string current_stage;  // "" when none
  long long current_stage_num = 1;
  AnalysisInputs inputs;
  std::vector<std::string> stages_complete;
  // Stage id to record, in file order.
  std::vector<std::pair<std::string, AnalysisStageRecord>> stages;

  const AnalysisStageRecord* stage(std::string_view id) const;
  bool is_stage_complete(std::string_view id) const;
};

// The inputs to store; unset ones keep their stored value.
struct AnalysisInputsUpdate {
  std::optional<std::string> scope{};
  std::optional<std::string> context{};
  std::optional<std::string> concern_type{};
  std::optional<std::string> current_impl{};
  std::optional<std::string> target_impl{};
};

// Optional parts of a stage update.
struct StageUpdate {
  // Replaces the stage's artifact list when set (an empty list empties it:
  // write `std::vector<std::string>{}`, as `{}` leaves it unset).
  std::optional<std::vector<std::string>> artifacts{};
  // Also makes the stage the current one, with this number.
  std::optional<long long> stage_num{};
  std::optional<long long> current_chunk{};
  bool clear_chunk = false;  // stores "current_chunk" as null
};

class AnalysisStateManager {
 public:
  explicit AnalysisStateManager(fs::path analysis_dir);

  // As FeatureStateManager::keep_reads.
  void keep_reads() { kept_.on = true; }

  const fs::path& analysis_dir() const { return analysis_dir_; }
  const fs::path& state_file() const { return state_file_; }

  bool exists() const;
  AnalysisState load() const;
  // Creates the folder and a fresh state (replacing any state there).
  AnalysisState initialize(const fs::path& project_path, std::string_view git_branch);
  void update_inputs(const AnalysisInputsUpdate& inputs);
  void update_project_path(std::string_view project_path);
  // Prompt variables: "analysis_dir" (the folder as given), "project_path",
  // "git_branch", "scope" ("A" while none is stored), "context",
  // "concern_type", "current_impl" and "current_implementation",
  // "target_impl" and "target_implementation".
  Json get_context_for_prompt() const;
  // Records a stage's status ("pending", "in_progress", "completed"); a
  // completed stage joins "stages_complete". The stage becomes the current
  // one when it is "in_progress" or a number is given.
  void update_stage(std::string_view stage, std::string_view status, const StageUpdate& more = {});
  // Several stage records in order, read and written once (one time for all).
  struct StageChange {
    std::string stage;
    std::string status;
    StageUpdate more{};
  };
  void update_stages(const std::vector<StageChange>& changes);
  void mark_complete();

 private:
  fs::path analysis_dir_;
  fs::path state_file_;
  mutable detail::KeptState kept_;
};

// The newest folder `<name>-<YYYYmmdd-HHMMSS>` in `analyses_dir` by the time
// stamp of its name (equal stamps: the last name), as analyses_dir/name.
// NotFoundError when there is none.
fs::path find_latest_analysis_folder(const fs::path& analyses_dir = ".analysis");

// ------------------------------------------------------------------- wiki

// A read view of the wiki state.
struct WikiState {
  bool workflow_complete = false;
  std::vector<std::string> stages_complete;
  std::string current_stage;   // "" when none
  std::string current_status;  // "" when the file has none
  long long current_stage_num = 1;
};

// A fresh wiki state document: pending, no stage recorded yet.
Json new_wiki_state();

class WikiStateManager {
 public:
  // The wiki folder; none is "wiki".
  explicit WikiStateManager(std::optional<fs::path> wiki_dir = std::nullopt);

  const fs::path& wiki_dir() const { return wiki_dir_; }
  const fs::path& state_file() const { return state_file_; }

  bool exists() const;
  WikiState load() const;
  // Records the current stage and its status; a completed stage joins
  // "stages_complete". The number defaults to the id's leading digits.
  // Creates the state when there is none.
  void update_stage(std::string_view stage, std::string_view status,
                    std::optional<long long> stage_num = std::nullopt);
  // Sets "workflow_complete" (and "current_status" "completed").
  void complete_workflow();
  // Begins a new run of a finished wiki: no stage finished, the workflow not
  // complete; every other key is kept.
  void start_new_run();

 private:
  fs::path wiki_dir_;
  fs::path state_file_;
};

// ----------------------------------------------------------- constitution

// (complete, message): complete when `memory/constitution.md` under the
// project folder exists, is not blank, and holds no template placeholder
// (`[ALL_CAPS]` or `{{...}}`); the message says which, for the user.
std::pair<bool, std::string> check_constitution_complete(const fs::path& project_path);

}  // namespace quenz_brolt::core::store
