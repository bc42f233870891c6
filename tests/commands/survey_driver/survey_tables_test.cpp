/*
 * Pins down the survey driver's stage tables, its choice of the next stage, its chunk splitting
 * and the answers it prints. Most tests loop over a table of rows, pass each row to one function
 * and compare the result. Functions that can warn get a console backed by a string stream, so the
 * tests check silence as well as the wording of warnings. The detection tests build their states
 * through two small helpers, and the output tests share a fixture that captures what an emitter
 * prints and holds a fixed clock for the expected timestamp.
 */
#include "commands/survey_driver/survey_driver.hpp"

#include "util/clock.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>

namespace quenz_brolt::commands::survey_driver::detail {
namespace {

// The stream has to be declared before the console: members are initialised in declaration order,
// and the console is constructed from the stream.
struct Notices {
  std::ostringstream text;
  util::Console console{text, false};
};

TEST(SurveyTables, StageIdsAndTitles) {
  struct Case {
    long long stage;
    const char* scope;
    const char* id;
    const char* title;
  };
  // Stage 16 has one title but a different id for each scope. Numbers outside the table, here 0
  // and 17, fall back to a generated id and title without a warning.
  const Case cases[] = {
      {1, "A", "01a-initialization", "Initialization"},
      {9, "A", "03a-full-app", "Full App Analysis"},
      {10, "B", "03b-cross-cutting", "Cross-Cutting Analysis"},
      {15, "B", "05a-executive-summary", "Executive Summary"},
      {16, "A", "06a1-functional-spec-legacy-part1", "Scope Artifacts"},
      {16, "B", "06e-cross-cutting-artifacts", "Scope Artifacts"},
      {17, "A", "stage_17", "Stage 17"},
      {0, "B", "stage_0", "Stage 0"},
  };
  for (const Case& c : cases) {
    Notices notices;
    EXPECT_EQ(get_stage_id(c.stage, c.scope, notices.console), c.id);
    EXPECT_EQ(get_stage_title(c.stage), c.title);
    EXPECT_EQ(notices.text.str(), "");
  }
  // Scope matching is case-sensitive: "a" is unknown, so it gets scope A's id and a warning. It
  // needs its own row-free check because the loop above expects silence.
  Notices notices;
  EXPECT_EQ(get_stage_id(16, "a", notices.console), "06a1-functional-spec-legacy-part1");
  EXPECT_EQ(notices.text.str(), "Warning: Unknown scope 'a', defaulting to 'A'\n  Valid scopes are: A, B\n");
}

// A stage may be given as a number or as a full id, and the scope decides both whether it is
// accepted and which id comes back.
TEST(SurveyTables, StageNamedToUpdateStage) {
  struct Case {
    const char* stage;
    const char* scope;
    long long number;  // 0: none
    const char* id;
  };
  // The returned id belongs to the scope, not to the argument: scope A's stage 16 id looked up
  // under B yields 16 with B's id. A leading zero is accepted, as in "09", but a shortened id such
  // as "02b" is refused.
  const Case cases[] = {
      {"1", "A", 1, "01a-initialization"},
      {"09", "A", 9, "03a-full-app"},
      {"10", "B", 10, "03b-cross-cutting"},
      {"16", "A", 16, "06a1-functional-spec-legacy-part1"},
      {"16", "B", 16, "06e-cross-cutting-artifacts"},
      {"02b-deep-dive", "A", 5, "02b-deep-dive"},
      {"06e-cross-cutting-artifacts", "B", 16, "06e-cross-cutting-artifacts"},
      {"06a1-functional-spec-legacy-part1", "B", 16, "06e-cross-cutting-artifacts"},
      // Stages a scope does not run, numbers and ids outside the table.
      {"10", "A", 0, ""},
      {"03a-full-app", "B", 0, ""},
      {"0", "A", 0, ""},
      {"17", "A", 0, ""},
      {"123", "A", 0, ""},
      {"02b", "A", 0, ""},
      {"03a2-questions-part2", "A", 0, ""},
      {"stage_5", "A", 0, ""},
      {"", "A", 0, ""},
      {"1", "C", 0, ""},
  };
  for (const auto& c : cases) {
    // The trace names the failing row, since the compared optional pair does not show which input
    // produced it.
    SCOPED_TRACE(std::string(c.stage) + " " + c.scope);
    const auto found = recorded_stage_of(c.stage, c.scope);
    // Turns the row's 0 into an empty optional, so the id column is ignored for rows that expect
    // no match.
    const auto want = c.number == 0 ? std::nullopt
                                    : std::optional<std::pair<long long, std::string>>({c.number, c.id});
    EXPECT_EQ(found, want);
  }
}

// This lookup is far looser than recorded_stage_of: it takes shortened ids, drops an ".md" ending
// and returns 0 when nothing matches.
TEST(SurveyTables, StageNumberOfARecordedId) {
  struct Case {
    const char* id;
    long long stage;
  };
  // A shortened id resolves to the first table entry it begins, so "03" gives 9 and "0" gives 1.
  // ".md" is empty once its ending is gone and also gives 1, while a truly empty id gives 0.
  // Numbers after "stage_" are not range-checked: 99 and -2 come back as they are.
  const Case cases[] = {
      {"", 0},
      {"stage_", 0},
      {"stage_x", 0},
      {"stage_7", 7},
      {"stage_99", 99},
      {"stage_ 3 _x", 3},
      {"stage_-2", -2},
      {"02b-deep-dive", 5},
      {"02b-deep-dive.md", 5},
      {"06a1-functional-spec-legacy-part1", 16},
      {"06", 16},
      {"03", 9},
      {"04", 11},
      {"0", 1},
      {".md", 1},
      {"06e-cross-cutting-artifacts", 0},
      {"03a2-questions-part2", 0},
      {"zz", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(get_stage_num_from_id(c.id), c.stage) << c.id;
}

// Builds a state from finished ids, a scope and per-stage statuses. The statuses keep the order
// given, which lets a row list stage 16 ahead of stage 9.
core::store::AnalysisState state_with(std::vector<std::string> complete, std::string scope = "",
                               std::vector<std::pair<std::string, std::string>> stages = {}) {
  core::store::AnalysisState state;
  state.stages_complete = std::move(complete);
  state.inputs.scope = std::move(scope);
  for (auto& [id, status] : stages) state.stages.emplace_back(id, core::store::AnalysisStageRecord{status});
  return state;
}

// Collects the table's ids for stages up to and including the given number. Callers go no further
// than 8, because after that the path splits by scope into stage 9 or 10.
std::vector<std::string> ids_up_to(long long last) {
  std::vector<std::string> ids;
  for (const auto& entry : STAGE_MAP) {
    if (entry.stage <= last) ids.emplace_back(entry.fragment);
  }
  return ids;
}

TEST(SurveyDetection, NextStageFromTheState) {
  struct Case {
    const char* name;
    core::store::AnalysisState state;
    std::optional<long long> stage;
  };
  // Only stages 1 to 3 are done, so without the flag the answer would be 4; expecting no stage
  // shows that the flag wins.
  core::store::AnalysisState complete = state_with(ids_up_to(3));
  complete.workflow_complete = true;
  // Scope A's route through stage 15: 1 to 8, then 9 and 11 to 15. Stage 10 is left out because it
  // belongs to scope B.
  std::vector<std::string> through_15 = ids_up_to(8);
  for (const char* id : {"03a-full-app", "04a-report-chunks-1-3", "04b-report-chunks-4-6", "04c-report-chunks-7-9",
                         "04d-report-verification", "05a-executive-summary"}) {
    through_15.emplace_back(id);
  }
  // The usual answer is the highest finished stage plus one, except that 8 leads to 9 or 10 by
  // scope, 9 skips to 11, and 16 or more leaves nothing to run. An in-progress chunked stage, 9 or
  // 16, is resumed first, the lower one winning even when listed second. In-progress 02a, stage 4,
  // counts as finished and gives 5. Ids that yield no positive number are ignored.
  const Case cases[] = {
      {"complete", complete, std::nullopt},
      {"empty", state_with({}), 1},
      {"1-8 scope A", state_with(ids_up_to(8), "A"), 9},
      {"1-8 scope B", state_with(ids_up_to(8), "B"), 10},
      {"1-8 no scope", state_with(ids_up_to(8)), 9},
      {"1-8 scope C", state_with(ids_up_to(8), "C"), 10},
      {"9 highest", state_with({"03a-full-app"}, "A"), 11},
      {"10 highest", state_with({"03b-cross-cutting"}, "B"), 11},
      {"chunked in progress first", state_with(through_15, "A", {{"03a-full-app", "in_progress"}}), 9},
      {"9 and 16 in progress",
       state_with({}, "A", {{"06a1-functional-spec-legacy-part1", "in_progress"}, {"03a-full-app", "in_progress"}}), 9},
      {"unchunked in progress counts as done", state_with(ids_up_to(3), "A", {{"02a-category-scan", "in_progress"}}),
       5},
      {"16 completed", state_with({"06a1-functional-spec-legacy-part1"}), std::nullopt},
      {"16 in progress", state_with({}, "A", {{"06a1-functional-spec-legacy-part1", "in_progress"}}), 16},
      {"stage_ keys", state_with({}, "A", {{"stage_abc", "completed"}, {"stage_12", "completed"}}), 13},
      {"other status ignored", state_with({}, "A", {{"02a-category-scan", "pending"}}), 1},
      {"stage_17 recorded", state_with({"stage_17"}), std::nullopt},
      {"negative stage ignored", state_with({"stage_-4"}), 1},
  };
  for (const Case& c : cases) {
    // A fresh stream for each row keeps one row's warning from failing the rows after it.
    Notices notices;
    EXPECT_EQ(auto_detect_stage_from_state(c.state, notices.console), c.stage) << c.name;
    EXPECT_EQ(notices.text.str(), "") << c.name;
  }
}

// A warning appears when the other scope's stage was finished and the scope's own was not. It does
// not change the result, which stays 11.
TEST(SurveyDetection, ScopeHistoryWarnings) {
  Notices b;
  EXPECT_EQ(auto_detect_stage_from_state(state_with({"03a-full-app"}, "B"), b.console), 11);
  EXPECT_EQ(b.text.str(),
            "Warning: Stage 9 (Full App) was completed but scope is 'B'\n"
            "  Scope 'B' uses Stage 10 (Cross-cutting) instead. State may be inconsistent.\n"
            "  Consider deleting .analysis/ folder and restarting with correct scope.\n");
  // No scope is set here, and the warning names 'A', so an empty scope is treated as A.
  Notices a;
  EXPECT_EQ(auto_detect_stage_from_state(state_with({"03b-cross-cutting"}), a.console), 11);
  EXPECT_EQ(a.text.str(),
            "Warning: Stage 10 (Cross-cutting) was completed but scope is 'A'\n"
            "  Scope 'A' uses Stage 9 (Full App) instead. State may be inconsistent.\n"
            "  Consider deleting .analysis/ folder and restarting with correct scope.\n");
  // Having finished the scope's own stage as well is enough to suppress the warning.
  Notices both;
  EXPECT_EQ(auto_detect_stage_from_state(state_with({"03a-full-app", "03b-cross-cutting"}, "B"), both.console), 11);
  EXPECT_EQ(both.text.str(), "");
}

TEST(SurveyChunks, WhereEachChunkWrites) {
  struct Case {
    long long stage;
    long long chunk;
    const char* scope;
    ChunkTarget target;
  };
  // Line ranges come in steps of 50 and restart with each file. In stage 16 scope A, chunk 4 opens
  // a new file at 1-50, and chunk 11 is the second of its file, so it appends 51-100. Stage 9 has
  // no target file, so its range simply runs on: chunk 4 covers 151-200. Unlisted chunks get a
  // generated file name.
  const Case cases[] = {
      {16, 1, "A", {"reports/functional-spec-legacy.md", "create", {1, 50}}},
      {16, 2, "A", {"reports/functional-spec-legacy.md", "append", {51, 100}}},
      {16, 3, "A", {"reports/functional-spec-legacy.md", "append", {101, 150}}},
      {16, 4, "A", {"reports/functional-spec-target.md", "create", {1, 50}}},
      {16, 6, "A", {"reports/functional-spec-target.md", "append", {101, 150}}},
      {16, 7, "A", {"reports/technical-spec-legacy.md", "create", {1, 50}}},
      {16, 11, "A", {"reports/technical-spec-target.md", "append", {51, 100}}},
      {16, 13, "A", {"stage-prompts/", "create", {1, 50}}},
      {16, 1, "B", {"reports/", "create", {1, 50}}},
      {16, 2, "B", {"stage16-chunk2.md", "create", {1, 50}}},
      {9, 4, "A", {"", "", {151, 200}}},
      {10, 1, "B", {"", "", {1, 50}}},
      {5, 2, "A", {"stage5-chunk2.md", "append", {51, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stage) + "/" + std::to_string(c.chunk) + c.scope);
    const ChunkTarget target = chunk_target(c.stage, c.chunk, c.scope);
    EXPECT_EQ(target.file, c.target.file);
    EXPECT_EQ(target.mode, c.target.mode);
    EXPECT_EQ(target.line_range, c.target.line_range);
  }
  // The scope changes the count for stage 16 only among these calls, and an unknown scope gets A's
  // 13 chunks. An empty list marks a stage that is not chunked.
  EXPECT_EQ(chunk_fragments(9, "B").size(), 4u);
  EXPECT_EQ(chunk_fragments(10, "A").size(), 3u);
  EXPECT_EQ(chunk_fragments(16, "A").size(), 13u);
  EXPECT_EQ(chunk_fragments(16, "C").size(), 13u);
  EXPECT_EQ(chunk_fragments(16, "B").size(), 1u);
  EXPECT_TRUE(chunk_fragments(3, "A").empty());
}

// Cuts fall only before second-level headings, so "### Three" stays with "## Two". Text ahead of
// the first heading stays in chunk 1, and the trailing newline is dropped.
TEST(SurveyChunks, ExtractChunkCutsAtHeadings) {
  const std::string fragment = "Preamble\n## One\na\n## Two\nb\n### Three\nc\n";
  EXPECT_EQ(extract_chunk(fragment, 1, 2), "Preamble\n## One\na");
  EXPECT_EQ(extract_chunk(fragment, 2, 2), "## Two\nb\n### Three\nc");
  EXPECT_EQ(extract_chunk(fragment, 3, 2), "# Chunk Complete\n\nNo additional content for this chunk.");
  EXPECT_EQ(extract_chunk("## Only\nx", 1, 3), "## Only\nx") << "a heading on the first line makes no empty part";
  EXPECT_EQ(extract_chunk("plain\ntext", 1, 4), "plain\ntext");
  EXPECT_EQ(extract_chunk("plain\ntext", 2, 4), "# Chunk Complete\n\nNo additional content for this chunk.");
  // An empty fragment gives an empty string for chunk 2 too, not the placeholder that other
  // fragments give past their end.
  EXPECT_EQ(extract_chunk("", 1, 2), "");
  EXPECT_EQ(extract_chunk("", 2, 2), "");
}

// ----------------------------------------------------------------- answers

class SurveyOutput : public ::testing::Test {
 protected:
  // Runs one emitter against captured streams and returns its output; text selects the boxed form
  // over JSON. Any notice fails the test. The check is an EXPECT because ASSERT macros cannot be
  // used in a function that returns a value.
  std::string print(const std::function<void(const Io&)>& emit, bool text) {
    std::ostringstream out;
    std::ostringstream notes;
    util::Console notices(notes, false);
    emit(Io{out, notices, text});
    EXPECT_EQ(notes.str(), "");
    return out.str();
  }
  // This instant is 2025-12-29 14:30:00 UTC, the timestamp expected in the error answer below.
  util::FixedClock clock{std::chrono::system_clock::from_time_t(1767018600)};
};

TEST_F(SurveyOutput, ErrorWithoutRecovery) {
  const auto emit = [](const Io& io) { emit_error_output(io, "Git error", "Git is not installed"); };
  // Compared as raw text, so key order, indentation and the final newline are all part of the
  // contract. The caller passes only a title and a message; the stage fields are constants.
  EXPECT_EQ(print(emit, false), R"({
  "meta": {
    "version": "1.0.0",
    "skill": "analyze-project",
    "stage": 1,
    "stage_id": "01",
    "title": "Git error",
    "total_stages": 16,
    "status": "error",
    "timestamp": "2025-12-29T14:30:00+00:00"
  },
  "context": {},
  "pre_validation": {
    "status": "failed",
    "checks": [
      {
        "check": "prerequisite",
        "status": "failed",
        "message": "Git is not installed",
        "severity": "error"
      }
    ]
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "Git is not installed"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
}
)");
  EXPECT_EQ(print(emit, true), R"(+------------------------------------------------------------------+
| ERROR: Git error                                                 |
|                                                                  |
| Git is not installed                                             |
+------------------------------------------------------------------+
)");
}

TEST_F(SurveyOutput, CompletionTextAndStageAnswers) {
  // Parses the JSON answer, checks the fields common to both calls and returns the rendered body
  // for comparison.
  const auto completion = [&](const std::vector<std::string>& steps, const std::vector<std::string>& artifacts) {
    const util::Json answer = util::parse_json(
        print([&](const Io& io) { emit_complete_output(io, "Done", "All good.", steps, artifacts); }, false));
    EXPECT_EQ(answer["meta"]["stage_id"], "16");
    EXPECT_EQ(answer["pre_validation"]["status"], "passed");
    EXPECT_EQ(answer["post_validation"]["status"], "passed");
    return answer["prompt"]["rendered_content"].get<std::string>();
  };
  EXPECT_EQ(completion({}, {}), "All good.");
  // Artifacts are printed before next steps although they are passed after them; an empty list
  // drops its heading too, as the call above shows.
  EXPECT_EQ(completion({"a", "b"}, {"r.md"}),
            "All good.\n\nGenerated artifacts:\n  - r.md\n\nNext steps:\n  - a\n  - b");

  const util::Json empty = util::Json::object();
  const util::Json context{{"k", "v"}};
  struct Case {
    // A pointer lets the rows tell a missing context from an empty one; both must print as {}.
    const util::Json* context;
    const char* next_cmd;
    std::optional<long long> next_stage;
    const char* expected_context;
    const char* expected_next;
  };
  // An empty command is what marks the workflow complete. The next stage's number and id appear
  // only when a stage is given.
  const Case cases[] = {
      {nullptr, "", std::nullopt, "{}", R"({"workflow_complete": true, "auto_continue": false})"},
      {&empty, "go", std::nullopt, "{}", R"({"workflow_complete": false, "auto_continue": false, "command": "go"})"},
      {&context, "go", 10, R"({"k": "v"})",
       R"({"workflow_complete": false, "stage": 10, "stage_id": "10", "auto_continue": false, "command": "go"})"},
  };
  for (const Case& c : cases) {
    const util::Json answer = util::parse_json(print(
        [&](const Io& io) { emit_stage_output(io, 5, 16, "Deep Dive Analysis", "body", c.next_cmd, c.context,
                                              c.next_stage); },
        false));
    EXPECT_EQ(answer["meta"]["stage_id"], "05");
    EXPECT_EQ(util::to_json_compact(answer["context"]), c.expected_context);
    EXPECT_EQ(util::to_json_compact(answer["next"]), c.expected_next);
  }
}

TEST_F(SurveyOutput, ChunkTextWithAndWithoutAFile) {
  ChunkAnswer answer;
  answer.chunk_num = 2;
  answer.total_chunks = 4;
  answer.title = "Full App Analysis - Chunk 2";
  answer.content = "Questions.";
  answer.stage_num = 9;
  // With no file path set, the write instructions are left out and the range falls back to 1-50.
  const util::Json bare = util::parse_json(print([&](const Io& io) { emit_chunk_output(io, answer); }, false));
  EXPECT_EQ(bare["prompt"]["rendered_content"], "CHUNK: 2/4\nGenerate ONLY this section (1-50 lines).\n\nQuestions.");
  EXPECT_EQ(util::to_json_compact(bare["context"]), R"({"chunk": 2, "total_chunks": 4})");
  // The chunk position belongs in the context, so the meta block must not repeat it.
  EXPECT_FALSE(bare["meta"].contains("chunk"));
  EXPECT_EQ(bare["meta"]["title"], "Full App Analysis - Chunk 2");

  // Reuses the same answer: a file path adds the closing lines with target and mode, and the new
  // range replaces 1-50 in the instruction.
  answer.file_path = ".analysis/x/reports/a.md";
  answer.mode = "append";
  answer.line_range = {51, 100};
  EXPECT_EQ(util::parse_json(print([&](const Io& io) { emit_chunk_output(io, answer); }, false))["prompt"]
                ["rendered_content"],
            "CHUNK: 2/4\nGenerate ONLY this section (51-100 lines).\n\nQuestions.\n\n"
            "Write to: .analysis/x/reports/a.md\nMode: append");
}

}  // namespace
}  // namespace quenz_brolt::commands::survey_driver::detail
