/*
 * Pins down the exact JSON text that an answer and its sections turn into: key order, which unset
 * fields are left out, default values, indentation, escaping and time stamps. Two builders supply
 * a fully filled answer and a minimal one, and the tests compare their text, or the compact text
 * of single sections, with literals. The tests for next sections and time stamps also look at the
 * objects themselves. Time stamps are taken when the meta record is created, so a test that
 * compares one sets a fixed clock before it builds any record. A change to a key, its place or a
 * default therefore shows up here as a text difference.
 */
#include "core/answer/reply_model.hpp"

#include "util/clock.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quenz_brolt::core::answer {
namespace {

using namespace std::chrono_literals;
using util::Json;

// Gives a fixed moment with a chosen fraction of a second. The tests pass fractions below one
// second, so the expected texts can all start with 2026-01-02T03:04:05; passing 1000000us would
// carry over and give second 06.
util::TimePoint at(std::chrono::microseconds fraction) {
  // The slashes are the calendar operators of std::chrono, not divisions: the year comes first, so
  // 1 / 2 means month 1, day 2. The sum has microsecond precision, which the six digits in the
  // expected stamps rely on.
  return std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s + fraction;
}

// Fills the optional sections and most optional fields, so that one comparison covers them. Some
// fields are left unset on purpose of contrast: the second check has no severity and is expected
// as "error", and task t2 has no tier and is expected as "fast". Empty values such as the error
// code "" and the empty list of forbidden actions are set, and must appear in the text. Designated
// initializers have to follow the declaration order of the fields, so a new field goes at its
// declared place, not at its place in the JSON.
SkillResponse full_answer() {
  // The answer itself is stage 3 of 5, so the next section points to stage 4. The last argument
  // switches on auto-continue, which adds the instruction sentence to the expected text.
  NextSection next = NextSection::continue_to(4, "plan", "specs/002-auth", "mcp", true);
  // Alternatives are added afterwards because continue_to receives none in its arguments. The tool
  // arguments here are written by hand and carry no feature_dir, unlike the main call, whose
  // arguments continue_to fills in.
  next.alternatives = std::vector<NextAlternative>{
      {.stage = 5,
       .mcp = {.tool = "quenz_brolt_execute_stage", .params = {{"skill", "plan"}, {"stage", 5}}},
       .condition = "when skipping"}};
  // The context and parameter objects list their keys out of alphabetical order, for instance
  // "state" before "iterations". The expected text keeps that order, so a JSON type that sorts its
  // keys would fail the comparison.
  return SkillResponse{
      .meta = {.version = "1.0.0",
               .skill = "plan",
               .stage = 3,
               .stage_id = "03",
               .title = "Plan \xC3\xA9",
               .status = "ok",
               .total_stages = 5,
               .error_code = "",
               .scope = "A",
               .chunk = 2,
               .total_chunks = 4},
      .context = {{"dynamic", {{"state", Json::object()}, {"iterations", 1}}},
                  {"computed", {{"ratio", 0.5}, {"none", nullptr}}}},
      .pre_validation = {.status = "pending",
                         .checks = {{.name = "spec-exists",
                                     .status = "pending",
                                     .message = "Check spec.md",
                                     .severity = "warning",
                                     .recovery = "quenz-brolt specify"}}},
      .execution_flow = {{.step = 1, .type = "action", .instruction = "Read the spec"},
                         {.step = 2,
                          .type = "fan_out",
                          .instruction = "Review files",
                          .name = "review",
                          .condition = "files > 0",
                          .id = "cp-1",
                          .prompt = "Which files?",
                          .blocking = true,
                          .output_variable = "files",
                          .tier = "fast",
                          .max_concurrency = 4,
                          .merge_strategy = "collect"}},
      .prompt = {.rendered_content = "# Plan\nDo it.",
                 .role = "architect",
                 .preamble = "Context",
                 .instructions = "Steps"},
      .post_validation = {.status = "pending",
                          .checks = {{.name = "plan-written", .status = "pending", .message = "plan.md exists"}}},
      .next = next,
      .guardrails = Guardrails{.allowed_tools = std::vector<std::string>{"Read", "Write"},
                               .forbidden_actions = std::vector<std::string>{},
                               .file_restrictions = FileRestrictions{.allowed_patterns = {"specs/**"},
                                                                     .forbidden_patterns = {".git/**"}},
                               .read_only = true},
      .output = Json{{"plan_file", "specs/002-auth/plan.md"}},
      .template_ = TemplateSection{.content = "# {{title}}",
                                   .output_file = "specs/002-auth/plan.md",
                                   .placeholders = Json{{"title", "Feature title"}}},
      .swarm = SwarmSection{
          .type = "within_stage",
          .tasks = {{.task_id = "t1",
                     .instruction = "Scan src",
                     .tier = "balanced",
                     .mcp_call = MCPToolCall{.tool = "quenz_brolt_scan", .params = Json::object()},
                     .context = Json{{"path", "src"}},
                     .guardrails = Guardrails{.read_only = true},
                     .depends_on = std::vector<std::string>{},
                     .timeout_seconds = 600},
                    {.task_id = "t2", .instruction = "Scan tests", .depends_on = std::vector<std::string>{"t1"}}},
          .max_concurrent = 3,
          .merge = Json{{"strategy", "collect"}},
          .failure_policy = "fail_fast",
          .tier_mapping = Json{{"fast", "haiku"}},
          .next_after_merge = NextSection::terminal()},
  };
}

// Sets little beyond what an answer always writes. The optional sections stay unset and have to
// vanish from the text, while the empty context, flow and prompt content have to stay as {}, []
// and "". The total number of stages is not given either and is expected as 1. Its time stamp is
// taken during this call, so a fixed clock must already be in place if the stamp is compared.
SkillResponse minimal_answer() {
  return SkillResponse{
      .meta = {.version = "1.0.0", .skill = "rapid", .stage = 1, .stage_id = "01", .title = "Start", .status = "ok"},
      .context = Json::object(),
      .pre_validation = ValidationSection::skipped(),
      .execution_flow = {},
      .prompt = {.rendered_content = ""},
      .post_validation = ValidationSection::skipped(),
      .next = NextSection::terminal(),
  };
}

// Compares the whole text, since a check of single keys would miss a wrong order. The written
// order is not the field order: "total_stages" comes before "status", a step's "name" before its
// "instruction", and "rendered_content" last in the prompt, although the initializers name them
// the other way round.
TEST(SkillResponse, FullAnswerWritesEverySectionInOrder) {
  util::FixedClock clock(at(123456us));
  EXPECT_EQ(full_answer().to_json(), R"({
  "meta": {
    "version": "1.0.0",
    "skill": "plan",
    "stage": 3,
    "stage_id": "03",
    "title": "Plan \u00e9",
    "total_stages": 5,
    "status": "ok",
    "timestamp": "2026-01-02T03:04:05.123456+00:00",
    "error_code": "",
    "scope": "A",
    "chunk": 2,
    "total_chunks": 4
  },
  "context": {
    "dynamic": {
      "state": {},
      "iterations": 1
    },
    "computed": {
      "ratio": 0.5,
      "none": null
    }
  },
  "pre_validation": {
    "status": "pending",
    "checks": [
      {
        "check": "spec-exists",
        "status": "pending",
        "message": "Check spec.md",
        "severity": "warning",
        "recovery": "quenz-brolt specify"
      }
    ]
  },
  "execution_flow": [
    {
      "step": 1,
      "type": "action",
      "instruction": "Read the spec"
    },
    {
      "step": 2,
      "type": "fan_out",
      "name": "review",
      "instruction": "Review files",
      "condition": "files > 0",
      "id": "cp-1",
      "prompt": "Which files?",
      "blocking": true,
      "output_variable": "files",
      "tier": "fast",
      "max_concurrency": 4,
      "merge_strategy": "collect"
    }
  ],
  "prompt": {
    "role": "architect",
    "preamble": "Context",
    "instructions": "Steps",
    "rendered_content": "# Plan\nDo it."
  },
  "post_validation": {
    "status": "pending",
    "checks": [
      {
        "check": "plan-written",
        "status": "pending",
        "message": "plan.md exists",
        "severity": "error"
      }
    ]
  },
  "next": {
    "workflow_complete": false,
    "stage": 4,
    "stage_id": "04",
    "auto_continue": true,
    "auto_continue_instruction": "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage 4 without waiting for user input. Call quenz_brolt_execute_stage(skill='plan', stage=4, feature_dir='specs/002-auth') NOW.",
    "mcp": {
      "tool": "quenz_brolt_execute_stage",
      "params": {
        "skill": "plan",
        "stage": 4,
        "feature_dir": "specs/002-auth"
      }
    },
    "alternatives": [
      {
        "stage": 5,
        "mcp": {
          "tool": "quenz_brolt_execute_stage",
          "params": {
            "skill": "plan",
            "stage": 5
          }
        },
        "condition": "when skipping"
      }
    ]
  },
  "guardrails": {
    "allowed_tools": [
      "Read",
      "Write"
    ],
    "forbidden_actions": [],
    "file_restrictions": {
      "allowed_patterns": [
        "specs/**"
      ],
      "forbidden_patterns": [
        ".git/**"
      ]
    },
    "read_only": true
  },
  "output": {
    "plan_file": "specs/002-auth/plan.md"
  },
  "template": {
    "content": "# {{title}}",
    "output_file": "specs/002-auth/plan.md",
    "format": "markdown",
    "placeholders": {
      "title": "Feature title"
    }
  },
  "swarm": {
    "type": "within_stage",
    "tasks": [
      {
        "task_id": "t1",
        "instruction": "Scan src",
        "tier": "balanced",
        "mcp_call": {
          "tool": "quenz_brolt_scan",
          "params": {}
        },
        "context": {
          "path": "src"
        },
        "guardrails": {
          "read_only": true
        },
        "depends_on": [],
        "timeout_seconds": 600
      },
      {
        "task_id": "t2",
        "instruction": "Scan tests",
        "tier": "fast",
        "depends_on": [
          "t1"
        ]
      }
    ],
    "max_concurrent": 3,
    "failure_policy": "fail_fast",
    "merge": {
      "strategy": "collect"
    },
    "tier_mapping": {
      "fast": "haiku"
    },
    "next_after_merge": {
      "workflow_complete": true,
      "auto_continue": false
    }
  }
})");
}

// Covers the three layouts of the same answer: the default indentation, one single line, and line
// breaks without indentation. The seven keys are those written even when their sections are empty
// or skipped.
TEST(SkillResponse, MinimalAnswerWritesSevenKeys) {
  util::FixedClock clock(at(0us));
  // One object serves all the comparisons, so they share one time stamp. The clock's fraction is
  // zero, and the expected stamp then has no fraction part at all instead of .000000.
  const SkillResponse answer = minimal_answer();
  EXPECT_EQ(answer.to_json(), R"({
  "meta": {
    "version": "1.0.0",
    "skill": "rapid",
    "stage": 1,
    "stage_id": "01",
    "title": "Start",
    "total_stages": 1,
    "status": "ok",
    "timestamp": "2026-01-02T03:04:05+00:00"
  },
  "context": {},
  "pre_validation": {
    "status": "skipped",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": ""
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
})");
  // No indentation value means one line, yet with a blank after each comma and colon. This differs
  // from indentation 0, which still breaks lines.
  EXPECT_EQ(answer.to_json(std::nullopt),
            R"({"meta": {"version": "1.0.0", "skill": "rapid", "stage": 1, "stage_id": "01", "title": "Start", )"
            R"("total_stages": 1, "status": "ok", "timestamp": "2026-01-02T03:04:05+00:00"}, "context": {}, )"
            R"("pre_validation": {"status": "skipped", "checks": []}, "execution_flow": [], )"
            R"("prompt": {"rendered_content": ""}, "post_validation": {"status": "skipped", "checks": []}, )"
            R"("next": {"workflow_complete": true, "auto_continue": false}})");
  // Indentation 0 keeps the lines, without leading blanks.
  EXPECT_TRUE(answer.to_json(0).starts_with("{\n\"meta\": {\n\"version\": \"1.0.0\",\n\"skill\""));
}

TEST(SkillResponse, TextIsPlainAscii) {
  SkillResponse answer = minimal_answer();
  // The bytes are UTF-8: C3 A9 is U+00E9, and F0 9F 98 80 is U+1F600. The second lies above U+FFFF
  // and needs a surrogate pair: 1F600 minus 10000 is F600, whose upper ten bits give D83D and
  // lower ten bits DE00.
  answer.meta.title = "Caf\xC3\xA9 \xF0\x9F\x98\x80";
  answer.prompt.rendered_content = "line one\nline two";
  const std::string text = answer.to_json(std::nullopt);
  EXPECT_NE(text.find(R"("title": "Caf\u00e9 \ud83d\ude00")"), std::string::npos);
  // In the raw literal \n is a backslash and an n, so this proves that the line break was escaped.
  // A real line break inside a JSON string would be invalid.
  EXPECT_NE(text.find(R"("rendered_content": "line one\nline two")"), std::string::npos);
  // The loop variable must be unsigned: where plain char is signed, a byte from 0x80 up would be
  // negative and pass the test. ASSERT stops at the first bad byte, so the text is printed once
  // rather than for each such byte.
  for (unsigned char c : text) ASSERT_LT(c, 128) << text;
}

// One row pairs a section already turned into JSON with its expected compact text. The conversion
// runs while the table is being built, not in the loop that compares.
struct FormCase {
  const char* name;
  Json dict;
  const char* expected;
};

// Separates "not set" from "set to an empty or zero value". Guardrails without a tool list give
// {}, but with an empty list they give "allowed_tools": []; a task without a timeout has no such
// key, but a timeout of 0 is written. A step that is not blocking leaves the key out instead of
// writing false, while file restrictions write both lists even when empty.
TEST(SectionRecords, WriteTheirKeysInFixedOrderOnlyWhenSet) {
  // Has to come before the table, because the meta row takes its time stamp as the table is
  // filled.
  util::FixedClock clock(at(0us));
  const FormCase cases[] = {
      {"meta without optional fields",
       ResponseMeta{.version = "1.0.0", .skill = "s", .stage = 1, .stage_id = "01", .title = "T", .status = "ok"}
           .to_dict(),
       R"({"version": "1.0.0", "skill": "s", "stage": 1, "stage_id": "01", "title": "T", "total_stages": 1, )"
       R"("status": "ok", "timestamp": "2026-01-02T03:04:05+00:00"})"},
      {"check with default severity",
       ValidationResult{.name = "n", .status = "passed", .message = "m"}.to_dict(),
       R"({"check": "n", "status": "passed", "message": "m", "severity": "error"})"},
      {"section without checks", ValidationSection::pending().to_dict(), R"({"status": "pending", "checks": []})"},
      {"step not blocking", ExecutionStep{.step = 1, .type = "action", .instruction = "i"}.to_dict(),
       R"({"step": 1, "type": "action", "instruction": "i"})"},
      {"blocking input step",
       ExecutionStep{.step = 2, .type = "input_required", .instruction = "i", .prompt = "p", .blocking = true,
                     .output_variable = "v"}
           .to_dict(),
       R"({"step": 2, "type": "input_required", "instruction": "i", "prompt": "p", "blocking": true, )"
       R"("output_variable": "v"})"},
      {"prompt with content only", PromptSection{.rendered_content = "x"}.to_dict(), R"({"rendered_content": "x"})"},
      {"empty guardrails", Guardrails{}.to_dict(), "{}"},
      {"guardrails with empty tool list", Guardrails{.allowed_tools = std::vector<std::string>{}}.to_dict(),
       R"({"allowed_tools": []})"},
      {"empty file restrictions", FileRestrictions{}.to_dict(),
       R"({"allowed_patterns": [], "forbidden_patterns": []})"},
      {"open next section", NextSection{}.to_dict(), R"({"workflow_complete": false, "auto_continue": false})"},
      {"template with default format", TemplateSection{.content = "c", .output_file = "o"}.to_dict(),
       R"({"content": "c", "output_file": "o", "format": "markdown"})"},
      {"task with default timeout", SwarmTask{.task_id = "t", .instruction = "i"}.to_dict(),
       R"({"task_id": "t", "instruction": "i", "tier": "fast"})"},
      {"task with zero timeout", SwarmTask{.task_id = "t", .instruction = "i", .timeout_seconds = 0}.to_dict(),
       R"({"task_id": "t", "instruction": "i", "tier": "fast", "timeout_seconds": 0})"},
      {"swarm with defaults", SwarmSection{.type = "between_stage"}.to_dict(),
       R"({"type": "between_stage", "tasks": [], "max_concurrent": 10, "failure_policy": "continue"})"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the row name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(util::to_json_compact(c.dict), c.expected) << c.name;
}

// An error is expected as a complete answer with the usual seven sections, so a reader needs no
// second format. The message lands in a single failed check named "error", the code goes to the
// meta section, the later validation is skipped and the next section ends the workflow. The total
// is expected as 1 even though the failing stage is 2.
TEST(SkillResponseError, ReportsOneFailedCheck) {
  util::FixedClock clock(at(123456us));
  const struct {
    // Without a value the check has no "recovery" key at all, neither null nor an empty string.
    // That key is the only difference between the two expected texts.
    std::optional<std::string> recovery;
    const char* expected;
  } cases[] = {
      {std::nullopt, R"({
  "meta": {
    "version": "1.0.0",
    "skill": "plan",
    "stage": 2,
    "stage_id": "02",
    "title": "Error",
    "total_stages": 1,
    "status": "error",
    "timestamp": "2026-01-02T03:04:05.123456+00:00",
    "error_code": "SPEC_MISSING"
  },
  "context": {},
  "pre_validation": {
    "status": "failed",
    "checks": [
      {
        "check": "error",
        "status": "failed",
        "message": "No spec found in specs/002-auth",
        "severity": "error"
      }
    ]
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": ""
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
})"},
      {"quenz-brolt specify --stage=1", R"({
  "meta": {
    "version": "1.0.0",
    "skill": "plan",
    "stage": 2,
    "stage_id": "02",
    "title": "Error",
    "total_stages": 1,
    "status": "error",
    "timestamp": "2026-01-02T03:04:05.123456+00:00",
    "error_code": "SPEC_MISSING"
  },
  "context": {},
  "pre_validation": {
    "status": "failed",
    "checks": [
      {
        "check": "error",
        "status": "failed",
        "message": "No spec found in specs/002-auth",
        "severity": "error",
        "recovery": "quenz-brolt specify --stage=1"
      }
    ]
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": ""
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
})"},
  };
  for (const auto& c : cases) {
    // The answer is created anew for each row, but the clock stands still, so both rows expect the
    // same time stamp.
    EXPECT_EQ(SkillResponse::error("plan", 2, "SPEC_MISSING", "No spec found in specs/002-auth", c.recovery).to_json(),
              c.expected);
  }
}

// One row holds the arguments of continue_to in their order, plus the expected compact text of the
// resulting section.
struct ContinueCase {
  const char* name;
  long long stage;
  const char* skill;
  // No value and an empty string must give the same result: no feature_dir argument and no
  // --feature option.
  std::optional<std::string> feature_dir;
  // Only the exact text "mcp" selects the tool call in these rows; "cli" and also "MCP" in
  // capitals lead to a command line.
  const char* source;
  bool auto_continue;
  const char* expected;
};

// A section carries either a tool call or a command line, not both. The stage id is padded to at
// least two digits and never cut: 3 gives "03", 12 stays "12" and 123 stays "123", while the stage
// itself remains a plain number. With auto-continue the instruction names the tool call even when
// the section holds a command line.
TEST(NextSection, ContinueToGivesToolCallOrCommandLine) {
  // In the row with the quote, the folder specs/it's mine becomes 'specs/it'"'"'s mine': the
  // single-quoted part is closed, the quote is added inside double quotes, and a new single-quoted
  // part is opened. The backslashes in the expected text come only from JSON escaping those double
  // quotes. The skill is quoted by the same rule, as 'plan;rm' shows, whereas specs/002-auth needs
  // no quotes and gets none.
  const ContinueCase cases[] = {
      {"tool form", 3, "plan", std::nullopt, "mcp", false,
       R"({"workflow_complete": false, "stage": 3, "stage_id": "03", "auto_continue": false, )"
       R"("mcp": {"tool": "quenz_brolt_execute_stage", "params": {"skill": "plan", "stage": 3}}})"},
      {"tool form with folder", 3, "plan", "specs/002-auth", "mcp", false,
       R"({"workflow_complete": false, "stage": 3, "stage_id": "03", "auto_continue": false, )"
       R"("mcp": {"tool": "quenz_brolt_execute_stage", )"
       R"("params": {"skill": "plan", "stage": 3, "feature_dir": "specs/002-auth"}}})"},
      {"command form with folder", 3, "plan", "specs/002-auth", "cli", false,
       R"({"workflow_complete": false, "stage": 3, "stage_id": "03", "auto_continue": false, )"
       R"("command": "quenz-brolt plan --stage=3 --feature=specs/002-auth"})"},
      {"empty folder in tool form", 3, "plan", "", "mcp", false,
       R"({"workflow_complete": false, "stage": 3, "stage_id": "03", "auto_continue": false, )"
       R"("mcp": {"tool": "quenz_brolt_execute_stage", "params": {"skill": "plan", "stage": 3}}})"},
      {"empty folder in command form", 12, "plan", "", "cli", false,
       R"({"workflow_complete": false, "stage": 12, "stage_id": "12", "auto_continue": false, )"
       R"("command": "quenz-brolt plan --stage=12"})"},
      {"source in capitals", 123, "plan", std::nullopt, "MCP", false,
       R"({"workflow_complete": false, "stage": 123, "stage_id": "123", "auto_continue": false, )"
       R"("command": "quenz-brolt plan --stage=123"})"},
      {"auto-continue tool form", 5, "tasks", std::nullopt, "mcp", true,
       R"({"workflow_complete": false, "stage": 5, "stage_id": "05", "auto_continue": true, )"
       R"("auto_continue_instruction": "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage 5 without waiting for user )"
       R"(input. Call quenz_brolt_execute_stage(skill='tasks', stage=5) NOW.", )"
       R"("mcp": {"tool": "quenz_brolt_execute_stage", "params": {"skill": "tasks", "stage": 5}}})"},
      {"auto-continue command form", 5, "tasks", "specs/001-x", "cli", true,
       R"({"workflow_complete": false, "stage": 5, "stage_id": "05", "auto_continue": true, )"
       R"("auto_continue_instruction": "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage 5 without waiting for user )"
       R"(input. Call quenz_brolt_execute_stage(skill='tasks', stage=5, feature_dir='specs/001-x') NOW.", )"
       R"("command": "quenz-brolt tasks --stage=5 --feature=specs/001-x"})"},
      // A folder the shell would split or unquote is one quoted word in the
      // command; the tool arguments and the instruction keep it as it is.
      {"folder with blank and quote", 2, "plan", "specs/it's mine", "cli", true,
       R"({"workflow_complete": false, "stage": 2, "stage_id": "02", "auto_continue": true, )"
       R"("auto_continue_instruction": "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage 2 without waiting for user )"
       R"(input. Call quenz_brolt_execute_stage(skill='plan', stage=2, feature_dir='specs/it's mine') NOW.", )"
       R"("command": "quenz-brolt plan --stage=2 --feature='specs/it'\"'\"'s mine'"})"},
      {"folder with blank in tool form", 2, "plan", "specs/a b", "mcp", false,
       R"({"workflow_complete": false, "stage": 2, "stage_id": "02", "auto_continue": false, )"
       R"("mcp": {"tool": "quenz_brolt_execute_stage", "params": {"skill": "plan", "stage": 2, )"
       R"("feature_dir": "specs/a b"}}})"},
      {"workflow id with shell characters", 2, "plan;rm", "specs/$HOME", "cli", false,
       R"({"workflow_complete": false, "stage": 2, "stage_id": "02", "auto_continue": false, )"
       R"("command": "quenz-brolt 'plan;rm' --stage=2 --feature='specs/$HOME'"})"},
  };
  for (const auto& c : cases) {
    const NextSection next = NextSection::continue_to(c.stage, c.skill, c.feature_dir, c.source, c.auto_continue);
    EXPECT_EQ(util::to_json_compact(next.to_dict()), c.expected) << c.name;
    // A section that names a next stage must not count as the end of the workflow, whatever its
    // source or auto-continue setting.
    EXPECT_FALSE(next.is_terminal()) << c.name;
  }
}

// The end of the workflow is stated by "workflow_complete": true alone; stage, tool call and
// command are absent. An untouched NextSection differs from it by having false there.
TEST(NextSection, TerminalEndsTheWorkflow) {
  const NextSection next = NextSection::terminal();
  EXPECT_TRUE(next.is_terminal());
  EXPECT_EQ(util::to_json_compact(next.to_dict()), R"({"workflow_complete": true, "auto_continue": false})");
}

// The stamp belongs to the moment of creation, not to the moment of writing. Moving the clock
// between two records shows that each keeps its own time.
TEST(ResponseMeta, TakesItsTimeStampWhenCreated) {
  util::FixedClock clock(at(0us));
  const ResponseMeta first{.skill = "s", .stage = 1};
  clock.set(at(7us));
  const ResponseMeta second{.skill = "s", .stage = 1};
  // Moves the clock once more before the checks, so a stamp read late would show .999999 for both
  // records and fail.
  clock.set(at(999999us));
  EXPECT_EQ(first.timestamp, "2026-01-02T03:04:05+00:00");
  // A fraction other than zero is written with six digits, so 7 microseconds become .000007 with
  // leading zeros.
  EXPECT_EQ(second.timestamp, "2026-01-02T03:04:05.000007+00:00");
  // The stamp comes from the field's default, so even a record created without any values has one,
  // here from the clock's latest setting.
  EXPECT_EQ(ResponseMeta{}.timestamp, "2026-01-02T03:04:05.999999+00:00");
}

}  // namespace
}  // namespace quenz_brolt::core::answer
