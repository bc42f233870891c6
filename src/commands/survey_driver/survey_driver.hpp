// The analyze-project command: a chunked, resumable analysis of a whole
// repository, one git branch "analysis/<folder>" and one folder
// ".analysis/<folder>" per analysis, sixteen stages in two scopes ("A" full
// application, "B" one cross-cutting concern).
//
// Each call prints one answer and returns: the rendered prompt of a stage,
// the entry of a chunked stage (9, 10, 16) naming its chunk command, one
// chunk, a completion notice or an error with its recovery command, as a
// JSON stage answer (default) or as a text box. Progress lives in the
// analysis state file; the next call finds its stage from it. Branch,
// folder and state are taken relative to the current folder.
//
// The answer goes to the output console's stream. Notices ("Continuing
// analysis", "Created branch"), warnings and the report check go to the
// output console in text mode and to the error console in JSON mode, so
// that standard output holds one JSON document.
#pragma once

#include "core/store/state.hpp"
#include "util/console.hpp"
#include "util/json_text.hpp"

#include <array>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::commands::survey_driver {

namespace fs = std::filesystem;

inline constexpr std::string_view WORKFLOW = "analyze-project";
inline constexpr long long TOTAL_STAGES = 16;  // in both scopes
inline constexpr std::array<std::string_view, 2> VALID_SCOPES = {"A", "B"};

// A stage of the analysis: its number, the id of its prompt fragment (also
// the id the state records it under) and its title.
struct StageEntry {
  long long stage;
  std::string_view fragment;
  std::string_view title;
};

inline constexpr std::array<StageEntry, 16> STAGE_MAP = {{
    {1, "01a-initialization", "Initialization"},
    {2, "01b-input-collection", "Input Collection"},
    {3, "01c-script-execution", "Script Execution"},
    {4, "02a-category-scan", "Category Scan"},
    {5, "02b-deep-dive", "Deep Dive Analysis"},
    {6, "02c-config-analysis", "Config Analysis"},
    {7, "02d-test-audit", "Test Audit"},
    {8, "02e-quality-gates", "Quality Gates"},
    {9, "03a-full-app", "Full App Analysis"},
    {10, "03b-cross-cutting", "Cross-Cutting Analysis"},
    {11, "04a-report-chunks-1-3", "Report Chunks 1-3"},
    {12, "04b-report-chunks-4-6", "Report Chunks 4-6"},
    {13, "04c-report-chunks-7-9", "Report Chunks 7-9"},
    {14, "04d-report-verification", "Report Verification"},
    {15, "05a-executive-summary", "Executive Summary"},
    {16, "06a1-functional-spec-legacy-part1", "Scope Artifacts"},
}};

// Chunk fragments, chunk 1 first.
inline constexpr std::string_view STAGE_9_CHUNKS[] = {
    "03a1-questions-part1", "03a2-questions-part2", "03a3-validation-scoring", "03a4-recommendations"};
inline constexpr std::string_view STAGE_10_CHUNKS[] = {
    "03b1-abstraction-assessment", "03b2-migration-strategy", "03b3-effort-success"};
inline constexpr std::string_view STAGE_16_CHUNKS_A[] = {
    "06a1-functional-spec-legacy-part1", "06a2-functional-spec-legacy-part2", "06a3-functional-spec-legacy-part3",
    "06b1-functional-spec-target-part1", "06b2-functional-spec-target-part2", "06b3-functional-spec-target-part3",
    "06c1a-technical-spec-legacy-part1", "06c1b-technical-spec-legacy-part2", "06c1c-technical-spec-legacy-part3",
    "06c2a-technical-spec-target-part1", "06c2b-technical-spec-target-part2", "06c2c-technical-spec-target-part3",
    "06d-stage-prompts"};
inline constexpr std::string_view STAGE_16_CHUNKS_B[] = {"06e-cross-cutting-artifacts"};

// Files stage 16 writes, relative to the analysis folder, by chunk.
inline constexpr std::string_view STAGE_16_FILES_A[] = {
    "reports/functional-spec-legacy.md", "reports/functional-spec-legacy.md", "reports/functional-spec-legacy.md",
    "reports/functional-spec-target.md", "reports/functional-spec-target.md", "reports/functional-spec-target.md",
    "reports/technical-spec-legacy.md",  "reports/technical-spec-legacy.md",  "reports/technical-spec-legacy.md",
    "reports/technical-spec-target.md",  "reports/technical-spec-target.md",  "reports/technical-spec-target.md",
    "stage-prompts/"};
inline constexpr std::string_view STAGE_16_FILES_B[] = {"reports/"};

// Lines one chunk generates.
inline constexpr long long CHUNK_LINES = 50;

// The options of one call; texts keep "given but empty" apart from absent.
struct SurveyOptions {
  std::optional<long long> stage{};
  std::optional<long long> chunk{};
  std::optional<std::string> path{};
  std::optional<std::string> scope{};
  std::optional<std::string> context{};
  std::optional<std::string> concern_type{};
  std::optional<std::string> current_impl{};
  std::optional<std::string> target_impl{};
  bool verify = false;  // check the final report after the last chunk
  bool text = false;    // a text box instead of the JSON answer
  // Check the call and answer as the stage answer's dry run does ("Dry Run: "
  // title, no prompt, output {"dry_run": true}), creating no branch and
  // writing nothing.
  bool dry_run = false;
};

// Answers one call. Returns the exit status: 0 after a normal answer, 1
// after an error answer or a report check that failed or found no report.
int run_survey_driver(const SurveyOptions& options, util::Console& out = util::stdout_console(),
                      util::Console& err = util::stderr_console());

// The stage a stage text names for update-stage in a scope: a number from 1
// to 16, or an id the state records a stage under (a stage's fragment id;
// for stage 16 also the scope's first chunk): its number and the id it is
// recorded under. None for anything else, and for the full-application stage
// (9) in scope B and the cross-cutting stage (10) in scope A.
std::optional<std::pair<long long, std::string>> recorded_stage_of(std::string_view stage, std::string_view scope);

namespace detail {

// Where one call's output goes.
struct Io {
  std::ostream& out;       // the answer
  util::Console& notices;  // notices, warnings and the report check
  bool text = false;
};

// The table entry of a stage; none outside 1 to 16.
const StageEntry* stage_entry(long long stage);
// Whether a stage is answered one chunk per call (9, 10 and 16).
bool has_chunks(long long stage);
// "<analysis folder>/reports/analysis-report.md".
std::string report_path(std::string_view analysis_dir_path);
// The recovery command that deletes a corrupted state and starts again.
std::string reset_state_command(std::string_view analysis_dir_path);
// The prompt variables with the answer's next command ("" for none) and the
// no-completion text: an analysis records its progress as it is asked.
util::Json with_answer_commands(const util::Json& variables, const std::string& next_cmd);

// The id a stage is recorded under: stage 16 is the first chunk of the
// scope's table, a stage outside the table "stage_<n>". An unknown scope is
// warned about and read as "A".
std::string get_stage_id(long long stage, std::string_view scope, util::Console& notices);
// The stage's title, "Stage <n>" outside the table.
std::string get_stage_title(long long stage);
// The stage behind a recorded id ("stage_<n>", a fragment id, a prefix of
// one); 0 when none.
long long get_stage_num_from_id(std::string_view stage_id);
// The stage to run next, none when the analysis is over; a chunked stage in
// progress comes first. Warns when the completed stages contradict the scope.
std::optional<long long> auto_detect_stage_from_state(const core::store::AnalysisState& state, util::Console& notices);
// The chunk fragments of a stage in a scope; empty for an unchunked stage.
std::span<const std::string_view> chunk_fragments(long long stage, std::string_view scope);

// The four answers, each a box (text) or a JSON stage answer.
void emit_error_output(const Io& io, std::string_view error_type, std::string_view message,
                       std::string_view recovery_cmd = {}, long long stage_num = 1,
                       long long total_stages = TOTAL_STAGES);
void emit_complete_output(const Io& io, std::string_view title, std::string_view summary,
                          const std::vector<std::string>& next_steps = {},
                          const std::vector<std::string>& artifacts = {}, long long stage_num = 16,
                          long long total_stages = TOTAL_STAGES);
void emit_stage_output(const Io& io, long long stage_num, long long total_stages, std::string_view title,
                       std::string_view content, std::string_view next_cmd = {},
                       const util::Json* context = nullptr, std::optional<long long> next_stage = std::nullopt);

// The dry-run answer: the stage's "Dry Run: " title, no prompt, and what
// comes next.
void emit_dry_run_output(const Io& io, long long stage_num, long long total_stages, std::string_view title,
                         const util::Json& context, std::string_view next_cmd, std::optional<long long> next_stage);

struct ChunkAnswer {
  long long chunk_num = 1;
  long long total_chunks = 1;
  std::string title{};
  std::string content{};
  std::string file_path{};  // empty: no file
  std::string mode{};
  std::pair<long long, long long> line_range{1, CHUNK_LINES};
  std::string next_cmd{};  // empty: none
  long long stage_num = 1;
  long long total_stages = TOTAL_STAGES;
  std::optional<long long> next_stage{};
};
void emit_chunk_output(const Io& io, const ChunkAnswer& answer);

// Where a chunk's text goes: the file (relative to the analysis folder; empty
// for none), the write mode and the lines it covers. In stage 16 the first
// chunk of each file creates it and the chunks after it append, their lines
// counted within the file.
struct ChunkTarget {
  std::string file{};
  std::string mode{};
  std::pair<long long, long long> line_range{1, CHUNK_LINES};
};
ChunkTarget chunk_target(long long stage, long long chunk, std::string_view scope);

// Part `chunk` of `total_chunks` of a fragment cut at its "## " and "### "
// headings.
std::string extract_chunk(std::string_view fragment, long long chunk, long long total_chunks);

// Whether a stage in a scope has the chunk; the error answer when not.
bool chunk_accepted(const Io& io, long long stage, long long chunk, std::string_view scope);

// The stage records of a stage that starts: every other stage in progress
// completed, then the stage in progress with `update` (one write for all).
std::vector<core::store::AnalysisStateManager::StageChange> starting_stage(const core::store::AnalysisState& state,
                                                                           const std::string& stage_id,
                                                                           core::store::StageUpdate update);

// Answers a call that names a chunk. Returns the exit status.
int emit_chunk_stage(const Io& io, long long stage, long long chunk, const std::string& analysis_dir_path,
                     const util::Json& context, core::store::AnalysisStateManager& state_manager, bool verify);

}  // namespace detail

}  // namespace quenz_brolt::commands::survey_driver
