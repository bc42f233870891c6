// The stage executor: one validated SkillRequest in, one new SkillResponse
// out, the complete instruction document for one stage of one workflow.
//
// execute() runs, in this order: the feature-folder path test, the feature
// folder, the fragment's front matter, the stage context, pre-validation,
// then either an early answer (front-matter error, unknown stage,
// pre-validation failure, dry run) or every section builder and the meta.
// It never looks at the output format; the caller prints the answer.
//
// An executor serves one request: create a fresh one per request. It keeps
// its root, its context loader and, once loaded, its configuration.
#pragma once

#include "core/answer/ask_model.hpp"
#include "core/answer/reply_model.hpp"
#include "core/assets/headblock.hpp"
#include "core/context/situation_reader.hpp"
#include "core/repo/config.hpp"
#include "core/workflow/configs/workflow_kinds.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::core::workflow {
struct StageDefinition;
class WorkflowConfig;
}  // namespace quenz_brolt::core::workflow

namespace quenz_brolt::core::stage {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using workflow::configs::FLEXIBLE_COMMANDS;
using workflow::configs::STANDALONE_COMMANDS;
using workflow::configs::STATELESS_WORKFLOWS;

// What the context loader is asked for one stage: the feature folder, the
// workflow, the user's input (when not empty), the front matter's static and
// dynamic context, and the workflow arguments.
context::ContextRequest stage_context_request(std::string_view skill, const std::optional<std::string>& feature_dir,
                                     const std::optional<std::string>& user_input, const assets::ParsedHeadblock& parsed,
                                     const Json& cli_args);

// Whether a workflow's answers keep their completion command: never for a
// stateless workflow, for a flexible one only with an existing feature folder.
bool keeps_completion(std::string_view skill, const std::optional<std::string>& feature_dir);

// A command line an answer hands the agent, finished for the run: an
// update-stage command gets the run's feature folder (" --feature=") and, for
// wikiforge, its wiki folder (" --wiki-dir="), shell-quoted, unless it names
// them itself.
std::string finish_command_line(std::string_view command, const std::optional<std::string>& feature_dir,
                                const std::optional<std::string>& wiki_dir);

// Whether a stage runs before its workflow's feature exists: at or before
// the stage that creates the feature folder (specify 1 to 3). The feature of
// the branch checked out is not the feature of such a stage.
bool precedes_feature(std::string_view skill, std::int64_t stage);

// A loop workflow has no terminal stage (review, tests, sync-docs).
bool is_loop_workflow(const workflow::WorkflowConfig& config);
// For a loop workflow, the command that records its last stage skipped (the
// loop finished), finished for the run; none for any other workflow.
std::optional<std::string> loop_exit_command(std::string_view skill, const std::optional<std::string>& feature_dir);

// The wiki folder a wikiforge run's prompts and commands name: the given
// "wiki_dir" argument in display form, else "wiki"; none for other workflows.
std::optional<std::string> wiki_folder_value(std::string_view skill, const Json& cli_args);

class SkillExecutor {
 public:
  static constexpr const char* SCHEMA_VERSION = "1.0.0";
  static constexpr long long DEFAULT_MAX_CONCURRENT = 5;

  // `repo_root` is kept as given; without one, find_repo_root() from the
  // working folder.
  explicit SkillExecutor(std::optional<fs::path> repo_root = std::nullopt);

  const fs::path& repo_root() const { return repo_root_; }

  // A read-only executor, like every dry run, changes no file (its context
  // loader caches no indexer mode).
  void set_read_only(bool read_only) { read_only_ = read_only; }

  // The answer to one request, owned by the caller. Throws
  // util::InvalidValueError("Invalid feature_dir path: <dir>") when the
  // request's feature folder does not resolve inside the root; failures of
  // the context loader and the section builders pass on.
  answer::SkillResponse execute(const answer::SkillRequest& request);

  // --- The steps of execute (open for tests) --------------------------------

  // The request's stage when it is a number, else 1.
  static std::int64_t effective_stage(const answer::SkillRequest& request);
  // 3 -> "03", "current" stays "current".
  static std::string format_stage_id(const answer::Stage& stage);
  // The stage definition of the request's workflow and effective stage.
  static const workflow::StageDefinition* stage_definition(const answer::SkillRequest& request);

  // Whether the path, joined to the root and resolved, lies at or below the
  // resolved root ("" and "." are the root; a NUL byte fails).
  bool is_safe_relative_path(std::string_view path) const;
  // The request's folder; none for stand-alone and flexible workflows; else
  // the feature folder of the current branch.
  std::optional<std::string> resolve_feature_dir(const answer::SkillRequest& request);
  // The feature folder of the current branch, through the configuration the
  // context loader keeps (so a request reads memory/config.json once).
  std::optional<fs::path> current_feature_dir();

  // The definition's fragment id, else the stage id.
  static std::string get_stage_fragment_id(const answer::SkillRequest& request);
  // The parsed fragment (kept by the asset layer while its file is
  // unchanged, so it is shared and read-only); an empty record when there is
  // none (then *found is false). Any other failure is logged and raised as
  // InvalidValueError "Failed to parse headblock for <skill> stage <stage>: <error>".
  std::shared_ptr<const assets::ParsedHeadblock> load_headblock(const answer::SkillRequest& request,
                                                                bool* found = nullptr) const;
  // The definition's stage title, else "Stage <stage>".
  static std::string get_stage_title(const answer::SkillRequest& request, const Json& context);
  // The definition's stage count, else the number of fragments, at least 1.
  static long long get_total_stages(const std::string& skill);

  // static < dynamic < computed < tool_state < user_provided, every key also
  // under its upper-case form; other sections are left out.
  static Json flatten_context(const Json& context);
  // The stage's guards (failed checks) and the front matter's own checks
  // (pending); status "failed", "pending" or "skipped".
  answer::ValidationSection run_pre_validation(const answer::SkillRequest& request, const Json& context,
                                       const assets::ParsedHeadblock* parsed) const;
  // The guard context: the flat context with feature_dir (the request's,
  // else the resolved one), scope and chunk laid over it.
  static Json guard_context(const answer::SkillRequest& request, const Json& context);

  // --- Section builders -------------------------------------------------------

  answer::PromptSection build_prompt_section(const answer::SkillRequest& request, const Json& context,
                                     const assets::ParsedHeadblock& parsed) const;
  static std::vector<answer::ExecutionStep> build_execution_flow(const assets::ParsedHeadblock& parsed);
  static std::optional<answer::Guardrails> build_guardrails(const assets::ParsedHeadblock& parsed);
  // The body marker "[AUTO-CONTINUE]", else next.auto_continue.
  static bool detect_auto_continue(const assets::ParsedHeadblock& parsed);
  // The front matter's next block, else the next fragment in prompt order
  // whose stage number is greater than this one; else the end.
  static answer::NextSection build_next_section(const answer::SkillRequest& request, const assets::ParsedHeadblock& parsed);
  static answer::ValidationSection build_post_validation(const assets::ParsedHeadblock& parsed);
  // The template of the first expected artifact, when the library holds it.
  static std::optional<answer::TemplateSection> build_template(const assets::ParsedHeadblock& parsed);
  // The front matter's output with the workflow rules applied, the
  // completion command filled (values shell-quoted where needed) and, for
  // tool requests, converted into a tool call.
  std::optional<Json> build_output(const answer::SkillRequest& request, const Json& context,
                                   const assets::ParsedHeadblock& parsed) const;
  // A completion command line as a tool call {"tool", "params"}; none when it
  // is neither update form nor stage form, or any part is refused. With
  // `values`, each part is filled from them ("{name}", plain values) once it
  // has been taken from the line, so a value with a blank stays one part.
  std::optional<Json> convert_cli_to_mcp(std::string_view cli_cmd, const answer::SkillRequest& request,
                                         const Json* values = nullptr) const;

  // --- Swarm plans ------------------------------------------------------------

  // {sub_agents: true, max_concurrent, tier_mapping} or none.
  static std::optional<Json> validate_agent_caps(const Json& raw);
  std::optional<answer::SwarmSection> build_swarm_section(const answer::SkillRequest& request, const assets::ParsedHeadblock& parsed);
  answer::SwarmSection build_between_stage_swarm(const answer::SkillRequest& request,
                                         const std::vector<const workflow::StageDefinition*>& group_stages,
                                         const Json& agent_caps);
  answer::SwarmSection build_within_stage_swarm(const workflow::StageDefinition& stage_def, const assets::ParsedHeadblock& parsed,
                                        const Json& agent_caps);
  // The configuration of the root, loaded on first use.
  const repo::Config& get_config();
  // Configuration tiers, agent overrides, then "recommended" for a default tier.
  Json resolve_tiers(const Json& agent_caps, const std::optional<std::string>& default_tier = std::nullopt);

  // --- Early answers ----------------------------------------------------------

  answer::SkillResponse build_error_response(const answer::SkillRequest& request, const Json& context,
                                     answer::ValidationSection pre_validation) const;
  answer::SkillResponse build_dry_run_response(const answer::SkillRequest& request, const Json& context,
                                       answer::ValidationSection pre_validation) const;
  static answer::SkillResponse build_headblock_error_response(const answer::SkillRequest& request, const std::string& message);
  // Status "error", code "STAGE_NOT_FOUND", one failed check whose recovery
  // lists the workflow's stages.
  static answer::SkillResponse build_stage_not_found_response(const answer::SkillRequest& request);

 private:
  // The same steps over a flat context built once per request.
  static Json guard_context_from(const answer::SkillRequest& request, const Json& context, Json flat);
  answer::ValidationSection pre_validation_with(const answer::SkillRequest& request, const Json& context,
                                                const Json& flat, const assets::ParsedHeadblock* parsed) const;
  static answer::PromptSection prompt_section_with(const Json& values, const assets::ParsedHeadblock& parsed);
  std::optional<Json> output_with(const answer::SkillRequest& request, const Json& context, const Json& values,
                                  const assets::ParsedHeadblock& parsed) const;
  // The completion command as a body shows it: the line, or a tool call's
  // readable form; none without one.
  static std::optional<std::string> completion_text(const std::optional<Json>& output);
  // The loop's exit command in the same form, where the answer records progress.
  std::optional<std::string> exit_text(const answer::SkillRequest& request, const Json& context,
                                       const std::optional<Json>& output) const;

  fs::path repo_root_;
  context::ContextLoader situation_reader_;
  bool read_only_ = false;
  std::optional<repo::Config> cached_config_;
};

}  // namespace quenz_brolt::core::stage
