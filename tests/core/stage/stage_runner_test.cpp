/*
 * Runs workflow stages through SkillExecutor and compares what comes back with literal
 * expectations. The first tests go the whole road, from a request over a temporary repository to
 * the finished JSON text. The later ones call one builder at a time (flattening, guards, flow,
 * template, next step, output, command conversion, swarm plan) with hand-made front matter and
 * context. The fixture holds what the answers depend on: the working folder, the asset tree, the
 * clock and the cached configuration, which has to be on disk before an executor loads a context.
 * The last test checks finish_command_line against a pattern-based reference on random commands.
 */
#include "core/stage/stage_runner.hpp"

#include "core/assets/templates.hpp"
#include "support/support.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"
#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quenz_brolt::core::stage {
namespace {

using testing::CwdGuard;
using testing::GitRepo;
using testing::TempDir;
using util::log::Capture;
using util::log::Level;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The stage counts, titles, prompts and next steps expected below depend on the workflows in this
// tree, so a fragment added or renamed there changes the results of several tests here.
const fs::path FIXTURE = fs::path(QB_TEST_DATA_DIR) / "stage_runner";

// The indexer mode is cached as "none", so no load probes the indexer.
constexpr const char* CONFIG = R"({
  "swarm": {"tier_mapping": {"fast": "haiku", "balanced": "sonnet"}},
  "tools": {"vektan": {"mode": "none", "detected_at": "2026-01-01T00:00:00+00:00"}}
})";

// The parts add up to 2026-01-02 03:04:05.123456 UTC, which is the timestamp written in the
// whole-answer constants. The microseconds are not zero, so the fraction has to appear in the text
// with its six digits.
util::TimePoint fixed_time() {
  return std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s + 123456us;
}

// A mistyped literal makes Json::parse throw, so a broken expectation fails its test instead of
// comparing as some other value.
Json parse(const char* text) { return Json::parse(text); }

// Builds a request with just the parts most tests vary. The fourth constructor argument, the
// user's input, stays unset. Tests that need user_input, dry_run, scope or chunk set the member
// afterwards or call the constructor themselves. The source decides the form of follow-up calls:
// "cli" gives command lines and "mcp" gives tool calls.
answer::SkillRequest request(const std::string& skill, answer::Stage stage, std::optional<std::string> feature_dir = std::nullopt,
                     const std::string& source = "cli", Json cli_args = Json::object()) {
  return answer::SkillRequest(skill, std::move(stage), std::move(feature_dir), std::nullopt, "json", false, std::nullopt,
                      std::nullopt, source, std::move(cli_args));
}

// The front matter of a fragment text.
assets::ParsedHeadblock fragment(const std::string& text) { return assets::parse_headblock(text); }

// The messages of this module's logger at one level.
Strings own_messages(const Capture& capture, Level level) {
  Strings out;
  for (const auto& r : capture.records()) {
    // Both conditions are needed: other modules may log at the same level while a request runs,
    // and their messages would break the exact list comparisons. The order of logging is kept.
    if (r.level == level && r.logger == "quenz_brolt.core.stage_runner") out.push_back(r.message);
  }
  return out;
}

// A repository with a cached indexer mode and the feature specs/001-auth,
// the working folder, over the fixture asset tree.
class StageRunnerTest : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, so the working folder, the assets and
  // the clock are already in place when the files are written. The state file makes specs/001-auth
  // a started feature, which the guards of the specify workflow ask for.
  StageRunnerTest() {
    repo.write("memory/config.json", CONFIG);
    repo.write("specs/001-auth/.state/state.json",
               R"({"schema_version": "1.0", "feature": {"short_name": "auth"}, "specify": {"status": "in_progress"}})");
  }
  // The temporary folder has another name on each run. Putting a fixed mark in its place lets
  // whole answers be compared with constants, wherever in the text the path turns up.
  std::string rooted(const std::string& text) const { return util::replace_all(text, repo.path().string(), "<root>"); }
  // Takes the full road of a caller: a new executor, execute, then the JSON text. As the executor
  // is made anew on each call, nothing it may hold carries over between two answers of one test.
  std::string answer(const answer::SkillRequest& r) { return rooted(SkillExecutor(repo.path()).execute(r).to_json()); }

  // The order of these members matters. cwd is initialised from the path of repo, so repo has to
  // come first, and as members are destroyed in reverse, the working folder is given back before
  // repo itself goes.
  TempDir repo;
  CwdGuard cwd{repo.path()};
  assets::ScopedAssetsBase assets{FIXTURE};
  util::FixedClock clock{fixed_time()};
};

// ---- whole answers ---------------------------------------------------------------

constexpr const char* CLI_ANSWER = R"json({
  "meta": {
    "version": "1.0.0",
    "skill": "specify",
    "stage": 4,
    "stage_id": "04",
    "title": "Write the Specification",
    "total_stages": 6,
    "status": "ok",
    "timestamp": "2026-01-02T03:04:05.123456+00:00"
  },
  "context": {
    "static": {
      "persona": "a careful analyst",
      "spec_file": "spec.md"
    },
    "dynamic": {
      "feature_dir": "specs/001-auth",
      "state": {
        "schema_version": "1.0",
        "feature": {
          "short_name": "auth"
        },
        "specify": {
          "status": "in_progress"
        }
      },
      "template_hint": "standard"
    },
    "computed": {
      "repo_root": "<root>",
      "skill": "specify",
      "feature_dir": "specs/001-auth"
    },
    "user_provided": {},
    "tool_state": {
      "vektan_mode": "none",
      "vektan_available": false
    }
  },
  "pre_validation": {
    "status": "pending",
    "checks": [
      {
        "check": "constitution_read",
        "status": "pending",
        "message": "Read memory/constitution.md first",
        "severity": "warning",
        "recovery": "quenz-brolt constitution --stage=1"
      },
      {
        "check": "requires_folder_exists",
        "status": "pending",
        "message": "The feature folder exists",
        "severity": "warning"
      }
    ]
  },
  "execution_flow": [
    {
      "step": 1,
      "type": "action",
      "name": "read_template",
      "instruction": "Read the specification template"
    },
    {
      "step": 2,
      "type": "input_required",
      "instruction": "Which users does the feature serve?",
      "id": "clarify",
      "prompt": "Which users does the feature serve?",
      "blocking": true,
      "output_variable": "users"
    },
    {
      "step": 5,
      "type": "action",
      "instruction": "Write the specification",
      "condition": "users_known"
    }
  ],
  "prompt": {
    "role": "a careful analyst",
    "preamble": "Turn the collected input into a specification.",
    "instructions": "Follow the template section by section.",
    "rendered_content": "# Generate the specification\n\nYou are a careful analyst. Write spec.md in specs/001-auth with the standard template.\n"
  },
  "post_validation": {
    "status": "pending",
    "checks": [
      {
        "check": "spec_exists",
        "status": "pending",
        "message": "The specification file exists",
        "severity": "error"
      },
      {
        "check": "unknown",
        "status": "pending",
        "message": "",
        "severity": "warning"
      }
    ]
  },
  "next": {
    "workflow_complete": false,
    "stage": 5,
    "stage_id": "05",
    "auto_continue": true,
    "auto_continue_instruction": "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage 5 without waiting for user input. Call quenz_brolt_execute_stage(skill='specify', stage=5, feature_dir='specs/001-auth') NOW.",
    "command": "quenz-brolt specify --stage=5 --feature=specs/001-auth"
  },
  "guardrails": {
    "allowed_tools": [
      "Read",
      "Write"
    ],
    "forbidden_actions": [
      "git push"
    ],
    "file_restrictions": {
      "allowed_patterns": [
        "specs/**"
      ],
      "forbidden_patterns": []
    }
  },
  "output": {
    "artifacts_expected": [
      "specs/001-auth/spec.md"
    ],
    "state_update": {
      "current_stage": "04-generate-spec"
    },
    "completion_command": "quenz-brolt update-stage specify 04 --status completed --artifacts specs/001-auth/spec.md --feature=specs/001-auth"
  },
  "template": {
    "content": "# Specification: [FEATURE_NAME]\n\n## Summary\n",
    "output_file": "specs/001-auth/spec.md",
    "format": "markdown"
  }
})json";

// Where the answer to a tool request differs from the command-line answer.
constexpr const char* TOOL_NEXT = R"json({
  "workflow_complete": false,
  "stage": 5,
  "stage_id": "05",
  "auto_continue": true,
  "auto_continue_instruction": "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage 5 without waiting for user input. Call quenz_brolt_execute_stage(skill='specify', stage=5, feature_dir='specs/001-auth') NOW.",
  "mcp": {
    "tool": "quenz_brolt_execute_stage",
    "params": {
      "skill": "specify",
      "stage": 5,
      "feature_dir": "specs/001-auth"
    }
  }
})json";

// The same command that CLI_ANSWER shows as text, taken apart: "update-stage specify 04 --status
// completed --artifacts specs/001-auth/spec.md" gives skill, stage_id, status and a list with one
// artifact. The stage id stays the text "04" and does not become a number. The skill name is sent
// twice, as skill and as prompt.
constexpr const char* TOOL_COMPLETION_COMMAND = R"json({
  "tool": "quenz_brolt_update_stage",
  "params": {
    "stage_id": "04",
    "status": "completed",
    "skill": "specify",
    "prompt": "specify",
    "feature_dir": "specs/001-auth",
    "artifacts": [
      "specs/001-auth/spec.md"
    ]
  }
})json";

// The limit of 2 is the one the agent declares in the test. The tiers fast and balanced come from
// CONFIG, powerful comes from the agent with its blanks trimmed, and recommended holds a model
// name rather than a tier name: haiku, the model of fast.
constexpr const char* TOOL_SWARM = R"json({
  "type": "within_stage",
  "tasks": [],
  "max_concurrent": 2,
  "failure_policy": "continue",
  "merge": {
    "strategy": "collect",
    "fan_out_by": "per_module"
  },
  "tier_mapping": {
    "fast": "haiku",
    "balanced": "sonnet",
    "powerful": "opus",
    "recommended": "haiku"
  }
})json";

// What remains when the guards fail. The context is still loaded, but feature_dir is null and the
// dynamic part has neither folder nor state. The failed guards come first, and the front matter's
// own requires_folder_exists is missing because a guard of that name has already reported. The
// flow and the prompt are empty, post-validation is skipped, and next says the workflow is
// complete, so a caller that follows next stops here.
constexpr const char* PRE_VALIDATION_FAILED_ANSWER = R"json({
  "meta": {
    "version": "1.0.0",
    "skill": "specify",
    "stage": 4,
    "stage_id": "04",
    "title": "Pre-validation Failed",
    "total_stages": 6,
    "status": "error",
    "timestamp": "2026-01-02T03:04:05.123456+00:00",
    "error_code": "PRE_VALIDATION_FAILED"
  },
  "context": {
    "static": {
      "persona": "a careful analyst",
      "spec_file": "spec.md"
    },
    "dynamic": {
      "template_hint": "standard"
    },
    "computed": {
      "repo_root": "<root>",
      "skill": "specify",
      "feature_dir": null
    },
    "user_provided": {},
    "tool_state": {
      "vektan_mode": "none",
      "vektan_available": false
    }
  },
  "pre_validation": {
    "status": "failed",
    "checks": [
      {
        "check": "requires_folder_exists",
        "status": "failed",
        "message": "Feature folder must exist before this stage can run.",
        "severity": "error",
        "recovery": "quenz-brolt create-feature 'feature description'"
      },
      {
        "check": "requires_state_exists",
        "status": "failed",
        "message": "State file not found. The feature workflow has not been initialized.",
        "severity": "error",
        "recovery": "quenz-brolt create-feature 'feature description'"
      },
      {
        "check": "constitution_read",
        "status": "pending",
        "message": "Read memory/constitution.md first",
        "severity": "warning",
        "recovery": "quenz-brolt constitution --stage=1"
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
})json";

// Unlike a failed guard, a parse failure leaves the context empty and pre-validation skipped. The
// message is carried in rendered_content, so a caller that shows only the prompt still sees the
// reason.
constexpr const char* HEADBLOCK_ERROR_ANSWER = R"json({
  "meta": {
    "version": "1.0.0",
    "skill": "broken",
    "stage": 1,
    "stage_id": "01",
    "title": "Headblock Parse Error",
    "total_stages": 1,
    "status": "error",
    "timestamp": "2026-01-02T03:04:05.123456+00:00",
    "error_code": "HEADBLOCK_PARSE_ERROR"
  },
  "context": {},
  "pre_validation": {
    "status": "skipped",
    "checks": []
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "Failed to parse headblock for broken stage 1: cannot look up 'persona' in a list: a mapping is needed"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
})json";

// The dry run of the command-line request: its context and pre-validation
// (null here) are those of the command-line answer.
constexpr const char* DRY_RUN_ANSWER = R"json({
  "meta": {
    "version": "1.0.0",
    "skill": "specify",
    "stage": 4,
    "stage_id": "04",
    "title": "Dry Run: Generate Specification",
    "total_stages": 6,
    "status": "ok",
    "timestamp": "2026-01-02T03:04:05.123456+00:00"
  },
  "context": null,
  "pre_validation": null,
  "execution_flow": [],
  "prompt": {
    "rendered_content": "[Dry run - prompt not loaded]"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": false,
    "stage": 5,
    "stage_id": "05",
    "auto_continue": false,
    "command": "quenz-brolt specify --stage=5 --feature=specs/001-auth"
  },
  "output": {
    "dry_run": true
  }
})json";

// The failure is reported as a failed check with a recovery command, and its message is repeated
// as the prompt text. The total is still 6 because the workflow itself is known, and the id is
// padded to two digits: 9 becomes "09".
constexpr const char* STAGE_NOT_FOUND_ANSWER = R"json({
  "meta": {
    "version": "1.0.0",
    "skill": "specify",
    "stage": 9,
    "stage_id": "09",
    "title": "Stage Not Found",
    "total_stages": 6,
    "status": "error",
    "timestamp": "2026-01-02T03:04:05.123456+00:00",
    "error_code": "STAGE_NOT_FOUND"
  },
  "context": {},
  "pre_validation": {
    "status": "failed",
    "checks": [
      {
        "check": "stage_exists",
        "status": "failed",
        "message": "Stage 9 not found in workflow specify",
        "severity": "error",
        "recovery": "quenz-brolt list-stages specify"
      }
    ]
  },
  "execution_flow": [],
  "prompt": {
    "rendered_content": "Stage 9 not found in workflow specify"
  },
  "post_validation": {
    "status": "skipped",
    "checks": []
  },
  "next": {
    "workflow_complete": true,
    "auto_continue": false
  }
})json";

TEST_F(StageRunnerTest, CommandLineAnswerUsesEveryFrontMatterSection) {
  // The texts are compared, not parsed values, so key order, indentation and left-out optional
  // members count too. The third step keeps the number 5 given to it, although it stands in third
  // place.
  EXPECT_EQ(answer(request("specify", 4, "specs/001-auth")), CLI_ANSWER);
}

TEST_F(StageRunnerTest, ToolAnswerCallsToolsAndPlansTheSwarm) {
  // The blanks around opus are there on purpose: the plan has to show the trimmed name.
  const Json caps = parse(R"({"agent_capabilities": {"sub_agents": true, "max_concurrent": 2,
                                "tier_mapping": {"powerful": " opus "}}})");
  // The expectation starts from the command-line answer, so the test also says that everything
  // else is equal in both forms. Assigning to next and completion_command keeps their places,
  // while swarm is a new key and lands at the end, where the answer has to write it too.
  Json expected = parse(CLI_ANSWER);
  expected["next"] = parse(TOOL_NEXT);
  expected["output"]["completion_command"] = parse(TOOL_COMPLETION_COMMAND);
  expected["swarm"] = parse(TOOL_SWARM);
  EXPECT_EQ(answer(request("specify", 4, "specs/001-auth", "mcp", caps)), util::to_json(expected));
}

TEST_F(StageRunnerTest, FeatureFolderInsideTheRootIsCarriedRelativeToIt) {
  const std::string root = repo.path().string();
  // One folder in three spellings: absolute, absolute through "x/.." with a slash at the end, and
  // with a leading "./". specs/x does not exist, so the ".." has to be resolved without needing
  // that folder. The answers must equal the one for the plain spelling, down to the commands and
  // artifact paths built from it.
  for (const std::string& given :
       {root + "/specs/001-auth", root + "/specs/x/../001-auth/", std::string("./specs/001-auth")}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(answer(request("specify", 4, given)), CLI_ANSWER);
  }
}

TEST_F(StageRunnerTest, FailedGuardsAnswerPreValidationFailed) {
  // The request is the one of the command-line answer without its folder. That alone turns the two
  // guards of stage 4 into failures.
  EXPECT_EQ(answer(request("specify", 4)), PRE_VALIDATION_FAILED_ANSWER);
}

TEST_F(StageRunnerTest, UnparsableFrontMatterAnswersHeadblockParseError) {
  // The capture has to exist before the request runs, or the message would be logged with nobody
  // collecting it. The logged text is the same one the answer carries as its prompt.
  Capture capture;
  EXPECT_EQ(answer(request("broken", 1)), HEADBLOCK_ERROR_ANSWER);
  EXPECT_EQ(own_messages(capture, Level::Error),
            Strings{"Failed to parse headblock for broken stage 1: cannot look up 'persona' in a list: a mapping is "
                    "needed"});
}

TEST_F(StageRunnerTest, DryRunRendersNothingButTheNextStep) {
  answer::SkillRequest r = request("specify", 4, "specs/001-auth");
  r.dry_run = true;
  // The two null members of DRY_RUN_ANSWER are filled from the full answer. They are already
  // present there as keys, so the assignments keep their positions and the text comparison holds.
  // The next step says auto_continue false, although the same stage run for real says true.
  const Json full = parse(CLI_ANSWER);
  Json expected = parse(DRY_RUN_ANSWER);
  expected["context"] = full["context"];
  expected["pre_validation"] = full["pre_validation"];
  EXPECT_EQ(answer(r), util::to_json(expected));
}

TEST_F(StageRunnerTest, StageWithoutDefinitionOrFragmentIsNotFound) {
  EXPECT_EQ(answer(request("specify", 9)), STAGE_NOT_FOUND_ANSWER);
}

// ---- the road ----------------------------------------------------------------------

TEST_F(StageRunnerTest, MetaOfEveryKindOfStage) {
  // One row for each way a stage can be found or missed. A row without an error code expects a
  // normal answer, and prompt is the rendered text, which is empty for a stage that is defined but
  // has no fragment.
  struct Case {
    const char* label;
    std::string skill;
    answer::Stage stage;
    const char* status;
    std::optional<std::string> error_code;
    long long meta_stage;
    std::string stage_id;
    std::string title;
    std::string prompt;
  };
  // The word current is reported as number 1 but keeps "current" as its id. A definition or a
  // fragment is enough for a stage to exist: demo has no definition, so its stage 4 gets the
  // made-up title "Stage 4", while its stage 3 has neither and is not found. The number 2^40 =
  // 1099511627776 has 32 low bits of zero, so cutting it to 32 bits would turn it into stage 0. It
  // has to come back whole in meta and in the message.
  const Case cases[] = {
      {"current is stage 1 of the definition", "specify", "current", "ok", std::nullopt, 1, "current", "Start",
       "# Start\n\nDescribe the feature.\n"},
      {"a defined stage without a fragment", "specify", 2, "ok", std::nullopt, 2, "02", "Input Collection", ""},
      {"two digits", "wikiforge", 7, "ok", std::nullopt, 7, "07", "Component Documentation", ""},
      {"a fragment without a definition", "demo", 4, "ok", std::nullopt, 4, "04", "Stage 4", "# 04-d\n"},
      {"current without a definition has no fragment", "demo", "current", "error", "STAGE_NOT_FOUND", 1, "current",
       "Stage Not Found", "Stage current not found in workflow demo"},
      {"a stage beyond the fragments", "demo", 3, "error", "STAGE_NOT_FOUND", 3, "03", "Stage Not Found",
       "Stage 3 not found in workflow demo"},
      {"an unknown workflow", "nosuch", 1, "error", "STAGE_NOT_FOUND", 1, "01", "Stage Not Found",
       "Unknown workflow: nosuch"},
      {"a stage number no stage can have", "specify", std::int64_t{1} << 40, "error", "STAGE_NOT_FOUND",
       std::int64_t{1} << 40, "1099511627776", "Stage Not Found", "Stage 1099511627776 not found in workflow specify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The folder exists with its state file, so no row that finds its stage can fail on the guards
    // instead.
    const answer::SkillResponse r = SkillExecutor(repo.path()).execute(request(c.skill, c.stage, "specs/001-auth"));
    EXPECT_EQ(r.meta.status, c.status);
    EXPECT_EQ(r.meta.error_code, c.error_code);
    EXPECT_EQ(r.meta.stage, c.meta_stage);
    EXPECT_EQ(r.meta.stage_id, c.stage_id);
    EXPECT_EQ(r.meta.title, c.title);
    EXPECT_EQ(r.prompt.rendered_content, c.prompt);
    if (c.error_code) {
      EXPECT_TRUE(r.next.workflow_complete);
      // The assertion ends the test when the count is wrong, because the next line reads the first
      // check.
      ASSERT_EQ(r.pre_validation.checks.size(), 1u);
      EXPECT_EQ(r.pre_validation.checks[0].recovery, "quenz-brolt list-stages " + c.skill);
    }
  }
}

TEST_F(StageRunnerTest, UnsafeFeatureFolderIsRefusedBeforeAnythingIsLoaded) {
  // With the cached mode removed, loading a context would have to find the mode again and store
  // it. The file's absence at the end is therefore a trace that can be checked.
  fs::remove(repo / "memory/config.json");
  // A try block instead of EXPECT_THROW, because the message is checked along with the type. FAIL
  // covers the case that nothing is thrown, and an exception of another type still fails the test.
  try {
    SkillExecutor(repo.path()).execute(request("specify", 4, "../elsewhere"));
    FAIL() << "no error";
  } catch (const util::InvalidValueError& e) {
    EXPECT_STREQ(e.what(), "Invalid feature_dir path: ../elsewhere");
  }
  // No context was loaded: the indexer mode was neither probed nor cached.
  EXPECT_FALSE(repo.exists("memory/config.json"));
}

TEST_F(StageRunnerTest, PathTest) {
  TempDir outside;
  // The link lies inside the root but points out of it. "out/x" looks harmless as text, so the
  // answer false needs the link to be resolved.
  fs::create_directory_symlink(outside.path(), repo / "out");
  struct Case {
    std::string path;
    bool safe;
  };
  // The empty path and "." both name the root itself and are accepted. None of the accepted
  // specs/001-x spellings exists on disk, so existence is no condition. The root with "2/x" added
  // starts with the root's text but is a sibling folder, which a comparison of prefixes without a
  // separator would let through. The last text is built with its length of 9, since the
  // constructor without a length would stop at the zero byte and test only "specs/a".
  const Case cases[] = {
      {"specs/001-x", true},
      {"", true},
      {".", true},
      {(repo / "specs/001-x").string(), true},
      {"specs/../specs/001-x", true},
      {"../x", false},
      {outside.path().string(), false},
      {repo.path().string() + "2/x", false},
      {"out/x", false},
      {std::string("specs/a\0b", 9), false},
  };
  const SkillExecutor executor(repo.path());
  for (const auto& c : cases) {
    EXPECT_EQ(executor.is_safe_relative_path(c.path), c.safe) << c.path;
  }
}

TEST_F(StageRunnerTest, FeatureFolderOfTheRequestOrTheBranch) {
  struct Case {
    const char* label;
    std::string skill;
    std::optional<std::string> feature_dir;
    Json expected;  // computed.feature_dir
  };
  // A second repository beside the one of the fixture, because the lookup needs a real git branch.
  // The branch feature/001-auth and the folder specs/001-auth share the name 001-auth, which is
  // how the folder is found.
  GitRepo git;
  git.write("memory/config.json", CONFIG);
  git.write("specs/001-auth/.state/state.json", "{}");
  git.commit();
  git.branch("feature/001-auth");
  // Moves the working folder into the git repository for this test only. The guard is destroyed
  // before the fixture's own, so the folders are restored in the right order.
  CwdGuard in_git(git.path());
  // The expected null means that the member is present and holds null. Two rows show that the
  // branch is asked when the request gives no folder or an empty one. Three show workflows or
  // stages for which it is not asked, although the same branch is checked out. The last shows that
  // a given folder is carried even though specs/other does not exist.
  const Case cases[] = {
      {"the branch's folder", "plan", std::nullopt, "specs/001-auth"},
      {"an empty folder counts as none", "plan", "", "specs/001-auth"},
      // Up to the stage that creates it, the feature is not the branch's.
      {"no lookup before the feature exists", "specify", std::nullopt, nullptr},
      {"no lookup for a flexible workflow", "review", std::nullopt, nullptr},
      {"no lookup for a stand-alone workflow", "rapid", std::nullopt, nullptr},
      {"a given folder even for a stand-alone workflow", "rapid", "specs/other", "specs/other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const answer::SkillResponse r = SkillExecutor(git.path()).execute(request(c.skill, 1, c.feature_dir));
    const Json* resolved = util::member(r.context, "computed", "feature_dir");
    // A missing member gives a null pointer, which is something else than a present JSON null. The
    // assertion keeps the next line from reading through it.
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(*resolved, c.expected);
  }
  // The guards see the branch's folder: stage 4 runs without --feature, and
  // its next step names no folder either.
  const answer::SkillResponse r = SkillExecutor(git.path()).execute(request("specify", 4));
  EXPECT_EQ(r.meta.status, "ok");
  EXPECT_EQ(r.next.command, "quenz-brolt specify --stage=5");
}

TEST_F(StageRunnerTest, UserInputArrivesAsInput) {
  answer::SkillRequest r = request("demo", 4);
  // An empty input counts as no input: the section stays an empty object and gets no "input" with
  // an empty text.
  r.user_input = "";
  EXPECT_EQ(SkillExecutor(repo.path()).execute(r).context["user_provided"], Json::object());
  r.user_input = "add login";
  EXPECT_EQ(SkillExecutor(repo.path()).execute(r).context["user_provided"], parse(R"({"input": "add login"})"));
}

// Stage 4 without a folder fails its guards, and dry_run does not change that. A dry run that got
// through would carry an output section with dry_run set to true, so the missing section tells the
// two roads apart.
TEST_F(StageRunnerTest, FailedGuardsWinOverADryRun) {
  answer::SkillRequest r = request("specify", 4);
  r.dry_run = true;
  const answer::SkillResponse answer = SkillExecutor(repo.path()).execute(r);
  EXPECT_EQ(answer.meta.error_code, "PRE_VALIDATION_FAILED");
  EXPECT_FALSE(answer.output.has_value());
}

// ---- context flattening and pre-validation -------------------------------------------

TEST(FlattenContext, LaterSectionsWinAndKeysGetUpperCaseAliases) {
  struct Case {
    const char* label;
    const char* context;
    const char* flat;
  };
  // The sections are merged in the order static, dynamic, computed, tool_state, user_provided, and
  // a later value replaces an earlier one in place, whatever the order in the text: k ends as 5.
  // The aliases follow on the merged keys, each with its merged value. From a=1, A=2, a first sets
  // A to 1 and then A's own turn sets it back to 2. From MODE=2, Mode=1, the order is the other
  // way round, so Mode has the last word and MODE ends as 1.
  const Case cases[] = {
      {"user input over static", R"({"static": {"persona": "a"}, "user_provided": {"persona": "b"}})",
       R"({"persona": "b", "PERSONA": "b"})"},
      {"section order", R"({"user_provided": {"k": 5}, "tool_state": {"k": 4}, "computed": {"k": 3},
                            "dynamic": {"k": 2}, "static": {"k": 1}})",
       R"({"k": 5, "K": 5})"},
      {"an upper-case key keeps its place", R"({"static": {"Mode": 1}, "dynamic": {"MODE": 2}})",
       R"({"Mode": 1, "MODE": 2})"},
      {"the later spelling gives the alias", R"({"static": {"MODE": 2}, "dynamic": {"Mode": 1}})",
       R"({"MODE": 1, "Mode": 1})"},
      {"an alias set earlier leaves a key its own value", R"({"static": {"a": 1, "A": 2, "b": 3}})",
       R"({"a": 1, "A": 2, "b": 3, "B": 3})"},
      {"lists and guidelines are left out",
       R"({"static": ["x"], "dynamic": {"a": 1}, "guidelines": {"profile": "none"}})", R"({"a": 1, "A": 1})"},
      {"the computed folder", R"({"computed": {"feature_dir": "specs/001-x"}})",
       R"({"feature_dir": "specs/001-x", "FEATURE_DIR": "specs/001-x"})"},
      {"Unicode upper case", R"({"static": {"café": 1}})", R"({"café": 1, "CAFÉ": 1})"},
      {"not a mapping", R"([1, 2])", R"({})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Comparing the dumped texts checks the order of the keys as well as their values. That is why
    // some rows expect MODE before Mode and others the reverse.
    EXPECT_EQ(SkillExecutor::flatten_context(parse(c.context)).dump(), parse(c.flat).dump());
  }
}

TEST(GuardContext, RequestValuesAreLaidOver) {
  const Json context = parse(R"({"static": {"scope": "B", "chunk": 3}, "computed": {"feature_dir": "specs/x"}})");
  // The request's scope and chunk replace those of the context even when the request has none, so
  // B and 3 become null. The folder is replaced only if the request gives one. Only the lower-case
  // keys are laid over: SCOPE and CHUNK still show the context's values. The order, with the
  // aliases behind all plain keys, shows that they are added after the merge.
  EXPECT_EQ(SkillExecutor::guard_context(request("specify", 1), context).dump(),
            parse(R"({"scope": null, "chunk": null, "feature_dir": "specs/x", "SCOPE": "B", "CHUNK": 3,
                      "FEATURE_DIR": "specs/x"})")
                .dump());
  answer::SkillRequest r = request("specify", 1, "specs/given");
  r.scope = "A";
  r.chunk = 2;
  const Json guard = SkillExecutor::guard_context(r, context);
  EXPECT_EQ(guard["feature_dir"], "specs/given");
  EXPECT_EQ(guard["scope"], "A");
  EXPECT_EQ(guard["chunk"], 2);
}

TEST_F(StageRunnerTest, TotalStages) {
  // specify takes its count from its definition. demo has none, so its 4 comes from its fragments.
  // A folder without fragments and an unknown workflow both give 1, so a caller does not see a
  // total of 0.
  EXPECT_EQ(SkillExecutor::get_total_stages("specify"), 6);
  EXPECT_EQ(SkillExecutor::get_total_stages("demo"), 4);
  EXPECT_EQ(SkillExecutor::get_total_stages("empty-folder"), 1);
  EXPECT_EQ(SkillExecutor::get_total_stages("nosuch"), 1);
}

TEST_F(StageRunnerTest, PreValidationChecks) {
  // Each expected check is written as its name, a blank and its status, so one list shows order,
  // names and states at once.
  struct Case {
    const char* label;
    std::string skill;
    std::optional<std::string> feature_dir;
    const char* front_matter;
    const char* status;
    Strings checks;  // "name status"
  };
  // Checks are told apart by name. Two entries without a name both become "unknown" and leave a
  // single check. An entry that names a guard which holds is listed as pending, because the agent
  // still has to confirm it. When guards fail, they come first, the entry of the same name is
  // dropped, "own" follows as pending, and one failure is enough to make the section failed.
  const Case cases[] = {
      {"no definition and no entries", "demo", std::nullopt, "", "skipped", {}},
      {"entries without a name are one unknown check", "demo", std::nullopt,
       "pre_validation:\n  - message: a\n  - message: b\n", "pending", {"unknown pending"}},
      {"guards that hold", "specify", "specs/001-auth", "pre_validation:\n  - check: requires_state_exists\n",
       "pending", {"requires_state_exists pending"}},
      {"failed guards first, a same-named entry dropped", "specify", std::nullopt,
       "pre_validation:\n  - check: own\n  - check: requires_state_exists\n", "failed",
       {"requires_folder_exists failed", "requires_state_exists failed", "own pending"}},
  };
  const SkillExecutor executor(repo.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // An empty front matter still gets both fence lines, so the first row tests a block that is
    // present but holds nothing.
    const assets::ParsedHeadblock parsed = fragment(std::string("---\n") + c.front_matter + "---\nbody\n");
    const answer::SkillRequest r = request(c.skill, 4, c.feature_dir);
    Json context = Json::object();
    // run_pre_validation is called directly, so the folder has to be put where execute would have
    // left it. The guards look at the disk: specs/001-auth passes because the fixture wrote its
    // state file.
    context["computed"] = Json{{"feature_dir", c.feature_dir ? Json(*c.feature_dir) : Json(nullptr)}};
    const answer::ValidationSection section = executor.run_pre_validation(r, context, &parsed);
    EXPECT_EQ(section.status, c.status);
    Strings checks;
    for (const auto& check : section.checks) checks.push_back(check.name + " " + check.status);
    EXPECT_EQ(checks, c.checks);
  }
}

// ---- section builders ---------------------------------------------------------------

TEST(ExecutionFlow, StepsFromTheFrontMatter) {
  struct Case {
    const char* label;
    const char* flow;  // ParsedHeadblock.execution_flow
    const char* steps;
  };
  // A step without a number takes its position, not the number after the previous step: in the
  // second row 7 is followed by 3. The instruction is written even when it is empty, while the
  // other fields appear only if given. An input loop without an instruction uses its prompt as
  // one, but an action keeps its instruction empty. The last row lists the fields in another order
  // than expected, so the output order is fixed by the step and not by the front matter.
  const Case cases[] = {
      {"none", "[]", "[]"},
      {"numbers by position unless given",
       R"([{"type": "action"}, {"step": 7, "type": "action"}, {"type": "action"}])",
       R"([{"step": 1, "type": "action", "instruction": ""}, {"step": 7, "type": "action", "instruction": ""},
           {"step": 3, "type": "action", "instruction": ""}])"},
      {"a boolean is no step number", R"([{"step": true, "type": "action"}])",
       R"([{"step": 1, "type": "action", "instruction": ""}])"},
      {"an input loop asks its prompt", R"([{"type": "input_loop", "prompt": "Next?"}])",
       R"([{"step": 1, "type": "input_loop", "instruction": "Next?", "prompt": "Next?"}])"},
      {"an action does not", R"([{"type": "action", "prompt": "Next?"}])",
       R"([{"step": 1, "type": "action", "instruction": "", "prompt": "Next?"}])"},
      {"an unknown type", R"([{"type": "sequence", "instruction": "Go"}])",
       R"([{"step": 1, "type": "action", "instruction": "Go"}])"},
      {"every field", R"([{"step": 2, "type": "decision", "instruction": "Pick", "name": "n", "condition": "c",
                           "id": "i", "prompt": "p", "blocking": true, "output_variable": "v"}])",
       R"([{"step": 2, "type": "decision", "name": "n", "instruction": "Pick", "condition": "c", "id": "i",
            "prompt": "p", "blocking": true, "output_variable": "v"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    assets::ParsedHeadblock parsed("", Json::object());
    parsed.execution_flow = parse(c.flow);
    Json steps = Json::array();
    for (const auto& step : SkillExecutor::build_execution_flow(parsed)) steps.push_back(step.to_dict());
    EXPECT_EQ(steps.dump(), parse(c.steps).dump());
  }
  // The unknown type in the table above has already logged this message once. A capture made only
  // here sees exactly the one call that follows.
  Capture capture;
  assets::ParsedHeadblock parsed("", Json::object());
  parsed.execution_flow = parse(R"([{"type": "sequence"}])");
  SkillExecutor::build_execution_flow(parsed);
  EXPECT_EQ(own_messages(capture, Level::Debug),
            Strings{"Invalid step type 'sequence' in execution flow, defaulting to 'action'"});
}

TEST(SectionBuilders, GuardrailsAutoContinuePostValidationFromTheFrontMatter) {
  // Three readings of one fragment: the guardrails, the auto-continue flag and the
  // post-validation. An unset guardrails member means that no section is built, which differs from
  // an empty one.
  struct Case {
    const char* label;
    std::string fragment;
    std::optional<std::string> guardrails;  // to_dict, none: no section
    bool auto_continue;
    std::string post_validation;
  };
  const std::string skipped = R"({"status": "skipped", "checks": []})";
  // Empty guardrails count as none. allowed_paths in the front matter comes out as
  // allowed_patterns, and the forbidden list that was not given is written as an empty list. The
  // marker in the body beats auto_continue false in the front matter, and its letter case matters.
  // A check that has only a file keeps its place in the list, under the name unknown, with an
  // empty message and the severity warning.
  const Case cases[] = {
      {"no front matter", "# Body\n", std::nullopt, false, skipped},
      {"read-only alone", "---\nguardrails:\n  read_only: true\n---\n", R"({"read_only": true})", false, skipped},
      {"empty guardrails", "---\nguardrails: {}\n---\n", std::nullopt, false, skipped},
      {"allowed paths alone",
       "---\nguardrails:\n  file_restrictions:\n    allowed_paths: [a]\n---\n",
       R"({"file_restrictions": {"allowed_patterns": ["a"], "forbidden_patterns": []}})", false, skipped},
      {"the body marker wins", "---\nnext:\n  auto_continue: false\n---\nGo on [AUTO-CONTINUE] now\n", std::nullopt,
       true, skipped},
      {"a lower-case marker is none", "lower [auto-continue]\n", std::nullopt, false, skipped},
      {"next.auto_continue", "---\nnext:\n  auto_continue: true\n---\n", std::nullopt, true, skipped},
      {"a check with only a file", "---\npost_validation:\n  - file: x.md\n---\n", std::nullopt, false,
       R"({"status": "pending", "checks": [{"check": "unknown", "status": "pending", "message": "",
                                             "severity": "warning"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const assets::ParsedHeadblock parsed = fragment(c.fragment);
    const auto guardrails = SkillExecutor::build_guardrails(parsed);
    // Both sides become optional texts, so a missing section matches only a missing expectation.
    // Parsing and dumping the expected text removes differences in white space.
    EXPECT_EQ(guardrails ? std::optional<std::string>(guardrails->to_dict().dump()) : std::nullopt,
              c.guardrails ? std::optional<std::string>(parse(c.guardrails->c_str()).dump()) : std::nullopt);
    EXPECT_EQ(SkillExecutor::detect_auto_continue(parsed), c.auto_continue);
    EXPECT_EQ(SkillExecutor::build_post_validation(parsed).to_dict().dump(), parse(c.post_validation.c_str()).dump());
  }
}

TEST_F(StageRunnerTest, TemplateOfTheFirstArtifact) {
  struct Case {
    const char* artifacts;
    std::optional<std::string> content;
    std::string output_file;
  };
  // Only the first artifact counts, so research.md plays no part, and the file name picks the
  // template, whatever folder comes before it. The output file keeps its {feature_dir}
  // placeholder. The finished answer above shows a filled path, so filling it is not this
  // builder's work. tasks.md has no template here, and an empty name or list gives no section
  // either.
  const Case cases[] = {
      {R"(["{feature_dir}/plan.md", "{feature_dir}/research.md"])", "# Plan\n", "{feature_dir}/plan.md"},
      {R"(["reports/summary.json"])", "{\"summary\": \"\"}\n", "reports/summary.json"},
      {R"(["{feature_dir}/tasks.md"])", std::nullopt, ""},
      {R"([""])", std::nullopt, ""},
      {R"([])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.artifacts);
    assets::ParsedHeadblock parsed("", Json::object());
    parsed.output = Json::object();
    parsed.output["artifacts_expected"] = parse(c.artifacts);
    const auto section = SkillExecutor::build_template(parsed);
    // This has to be an assertion, since the lines below read the section and the expected
    // content.
    ASSERT_EQ(section.has_value(), c.content.has_value());
    if (!section) continue;
    EXPECT_EQ(section->content, *c.content);
    EXPECT_EQ(section->output_file, c.output_file);
    // The format is the same text for the JSON template as for the Markdown one, so it does not
    // follow the file's extension.
    EXPECT_EQ(section->format, "markdown");
  }
}

// ---- next step ------------------------------------------------------------------------

TEST_F(StageRunnerTest, NextStep) {
  struct Case {
    const char* label;
    std::string skill;
    answer::Stage stage;
    std::string fragment;
    std::string source;
    std::optional<std::string> feature_dir;
    const char* next;
  };
  // Shared by all the ways a run can end. No stage and no command is written, only the two flags.
  const char* terminal = R"({"workflow_complete": true, "auto_continue": false})";
  // is_terminal is looked at first and beats both a stage and the marker. Then a whole number
  // other than 0 in next.stage is taken, even if it skips stages: 1 goes to 4. Without such a
  // number, the next fragment in number order counts: demo goes from 1 to 2, past 01b, and from 2
  // to 4, as it has no 3. A stage that has no fragment itself cannot be placed in that order and
  // ends the run, although stage 4 exists.
  const Case cases[] = {
      {"the front matter's stage", "demo", 1, "---\nnext:\n  stage: 4\n---\n", "cli", std::nullopt,
       R"({"workflow_complete": false, "stage": 4, "stage_id": "04", "auto_continue": false,
           "command": "quenz-brolt demo --stage=4"})"},
      {"terminal wins over a stage and the marker", "demo", 1,
       "---\nnext:\n  is_terminal: true\n  stage: 4\n---\n[AUTO-CONTINUE]\n", "cli", std::nullopt, terminal},
      {"stage 0 falls back to the prompt order", "demo", 2, "---\nnext:\n  stage: 0\n---\n", "cli", std::nullopt,
       R"({"workflow_complete": false, "stage": 4, "stage_id": "04", "auto_continue": false,
           "command": "quenz-brolt demo --stage=4"})"},
      {"a boolean stage falls back to the prompt order", "demo", 2, "---\nnext:\n  stage: true\n---\n", "cli",
       std::nullopt,
       R"({"workflow_complete": false, "stage": 4, "stage_id": "04", "auto_continue": false,
           "command": "quenz-brolt demo --stage=4"})"},
      {"01b is no next stage of stage 1", "demo", 1, "", "cli", std::nullopt,
       R"({"workflow_complete": false, "stage": 2, "stage_id": "02", "auto_continue": false,
           "command": "quenz-brolt demo --stage=2"})"},
      {"current is stage 1", "demo", "current", "", "cli", std::nullopt,
       R"({"workflow_complete": false, "stage": 2, "stage_id": "02", "auto_continue": false,
           "command": "quenz-brolt demo --stage=2"})"},
      {"the last fragment", "demo", 4, "", "cli", std::nullopt, terminal},
      {"a stage without a fragment", "demo", 3, "", "cli", std::nullopt, terminal},
      {"a workflow without prompts", "nosuch", 1, "", "cli", std::nullopt, terminal},
      {"a tool call with the folder and the instruction", "specify", 4, "[AUTO-CONTINUE]\n", "mcp", "specs/001-x",
       R"({"workflow_complete": false, "stage": 5, "stage_id": "05", "auto_continue": true,
           "auto_continue_instruction": "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage 5 without waiting for user input. Call quenz_brolt_execute_stage(skill='specify', stage=5, feature_dir='specs/001-x') NOW.",
           "mcp": {"tool": "quenz_brolt_execute_stage",
                   "params": {"skill": "specify", "stage": 5, "feature_dir": "specs/001-x"}}})"},
      {"a command line with the folder and the instruction", "specify", 4, "[AUTO-CONTINUE]\n", "cli",
       "specs/001-x",
       R"({"workflow_complete": false, "stage": 5, "stage_id": "05", "auto_continue": true,
           "auto_continue_instruction": "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage 5 without waiting for user input. Call quenz_brolt_execute_stage(skill='specify', stage=5, feature_dir='specs/001-x') NOW.",
           "command": "quenz-brolt specify --stage=5 --feature=specs/001-x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const answer::SkillRequest r = request(c.skill, c.stage, c.feature_dir, c.source);
    // The method is static and gets no repository. The prompt order comes from the asset tree that
    // the fixture has put in place, so these rows need the fixture even though no file of repo is
    // used.
    EXPECT_EQ(SkillExecutor::build_next_section(r, fragment(c.fragment)).to_dict().dump(), parse(c.next).dump());
  }
}

// A next call carries the user's input and the run's arguments (not the
// feature description or the ticket); the way back of a loop is its next
// round, so the count is already raised, in every form of the call.
TEST_F(StageRunnerTest, NextCallCarriesTheRunAndAdvancesTheLoop) {
  // feature and jira are here to be left out. None of the expected calls below shows them, while
  // iterations and focus go along.
  const Json args = parse(R"({"iterations": 3, "focus": "security", "feature": "a description", "jira": "X-1"})");
  // Built with the constructor itself, because request() has no place for the user's input.
  answer::SkillRequest cli("review", 2, std::nullopt, "look again", "json", false, std::nullopt, std::nullopt, "cli", args);
  const answer::NextSection back = SkillExecutor(repo.path()).execute(cli).next;
  // Stage 2 leads back to stage 1, so the 3 rounds become 4. The input has a blank and is quoted
  // for the shell, while security needs no quotes.
  EXPECT_EQ(back.command, "quenz-brolt review --stage=1 --input='look again' --iterations=4 --focus=security");
  EXPECT_EQ(back.auto_continue_instruction,
            "[AUTO-CONTINUE] IMMEDIATELY proceed to Stage 1 without waiting for user input. Call "
            "quenz_brolt_execute_stage(skill='review', stage=1, user_input='look again', iterations=4, "
            "focus='security') NOW.");

  answer::SkillRequest tool("review", 2, std::nullopt, "look again", "json", false, std::nullopt, std::nullopt, "mcp", args);
  // The tool call carries the values with their types: iterations is the number 4, and the input
  // is the plain text without shell quotes.
  const answer::NextSection call = SkillExecutor(repo.path()).execute(tool).next;
  ASSERT_TRUE(call.mcp.has_value());
  EXPECT_EQ(call.mcp->params, parse(R"({"skill": "review", "stage": 1, "user_input": "look again", "iterations": 4,
                                        "focus": "security"})"));

  // The same request from stage 1 goes forward to stage 2. That is still the same round, so the
  // count stays at 3.
  cli.stage = std::int64_t{1};
  EXPECT_EQ(SkillExecutor(repo.path()).execute(cli).next.command,
            "quenz-brolt review --stage=2 --input='look again' --iterations=3 --focus=security");
}

// A next stage beyond the run's priority ends the run, on the JSON road as
// on the text road: wikiforge's stage 7 ends a P1 run.
TEST(NextStepOfARun, EndsWhereTheRunsPriorityEnds) {
  // The front matter names stage 8 outright. If the run still ends at stage 7, the priority has
  // overruled an explicit next stage.
  const assets::ParsedHeadblock parsed = fragment("---\nnext:\n  stage: 8\n---\n");
  // A null pointer leaves the priority out of the arguments altogether, which sets no limit and
  // adds no option to the command.
  const auto next = [&](const char* priority) {
    Json args = Json::object();
    if (priority != nullptr) args["priority"] = priority;
    return SkillExecutor::build_next_section(request("wikiforge", 7, std::nullopt, "cli", args), parsed);
  };
  EXPECT_TRUE(next("P1").workflow_complete);
  EXPECT_EQ(next(nullptr).command, "quenz-brolt wikiforge --stage=8");
  // The priority is understood in lower case too, and it is passed on as the user wrote it, so p2
  // does not turn into P2.
  EXPECT_EQ(next("p2").command, "quenz-brolt wikiforge --stage=8 --priority=p2");
}

// A guard's recovery that reruns the workflow names the stage it recovers.
TEST_F(StageRunnerTest, RecoveryNamesTheStageItRecovers) {
  const answer::SkillResponse r = SkillExecutor(repo.path()).execute(request("specify", 3));
  ASSERT_EQ(r.meta.error_code, "PRE_VALIDATION_FAILED");
  // Stage 3 fails for want of a folder, and its recovery has to carry --stage=3: a rerun that
  // named another stage would not bring the user back here. Reading with at() throws if there is
  // no check at all, instead of reading past the end.
  EXPECT_EQ(r.pre_validation.checks.at(0).recovery,
            "quenz-brolt specify --stage=3 --feature='your feature description'");
}

TEST_F(StageRunnerTest, NextStepOfAWorkflowWithoutPromptsIsLogged) {
  Capture capture;
  // The empty fragment gives no next stage, so the search falls back to the prompts, and this
  // workflow has none. The call does not throw. It ends the run, as the table above shows, and the
  // debug message is the only trace of the cause.
  SkillExecutor::build_next_section(request("nosuch", 1), fragment(""));
  EXPECT_EQ(own_messages(capture, Level::Debug),
            Strings{"Could not determine next stage from prompts: no fragment for stage 01 of nosuch"});
}

// ---- output section ---------------------------------------------------------------------

TEST_F(StageRunnerTest, OutputRulesOfStatelessAndFlexibleWorkflows) {
  // keeps_completion stands for state_update and completion_command together, as both record
  // progress that needs a feature's state. artifacts_expected remains in each row.
  struct Case {
    const char* label;
    std::string skill;
    std::optional<std::string> feature_dir;  // computed.feature_dir
    bool keeps_completion;
  };
  // Only this folder is made. specs/404 stays missing, and that difference decides two of the rows
  // below.
  fs::create_directories(repo / "specs/002-review");
  // rapid loses the two entries even with an existing folder, so for it the kind of workflow
  // settles the matter. review keeps them only when its folder is on disk: a name alone is not
  // enough. specify keeps them without any folder.
  const Case cases[] = {
      {"stateless", "rapid", "specs/002-review", false},
      {"flexible without a folder", "review", std::nullopt, false},
      {"flexible with a missing folder", "review", "specs/404", false},
      {"flexible with its folder", "review", "specs/002-review", true},
      {"any other workflow", "specify", std::nullopt, true},
  };
  const assets::ParsedHeadblock parsed = fragment(
      "---\noutput:\n  artifacts_expected: ['{feature_dir}/x.md']\n  state_update: {done: true}\n"
      "  completion_command: quenz-brolt update-stage w 01 --status completed\n---\n");
  const SkillExecutor executor(repo.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Json context = Json::object();
    context["computed"] = Json{{"feature_dir", c.feature_dir ? Json(*c.feature_dir) : Json(nullptr)}};
    const auto output = executor.build_output(request(c.skill, 1), context, parsed);
    ASSERT_TRUE(output.has_value());
    Strings keys;
    // The keys are collected in the order of the section, so the comparison also checks that
    // removing entries leaves the rest in the order of the front matter.
    for (const auto& [key, value] : output->items()) keys.push_back(key);
    const Strings expected = c.keeps_completion ? Strings{"artifacts_expected", "state_update", "completion_command"}
                                                : Strings{"artifacts_expected"};
    EXPECT_EQ(keys, expected);
    // The artifacts name the run's folder (None where it has none, as the body shows it).
    EXPECT_EQ((*output)["artifacts_expected"], Json::array({c.feature_dir.value_or("None") + "/x.md"}));
  }
  // Front matter without an output gives no section at all, where an empty object would still show
  // up in the answer.
  EXPECT_EQ(executor.build_output(request("specify", 1), Json::object(), fragment("# no output\n")), std::nullopt);
}

TEST_F(StageRunnerTest, CompletionCommandPlaceholders) {
  struct Case {
    std::string command;
    std::string filled;
  };
  // Filling is all or nothing. With {missing} in the command, even {feature_dir} stays as written,
  // so a half-filled command cannot come out. The same goes for attributes, conversions, widths,
  // numbered or empty fields and single braces. Doubled braces become single ones when the filling
  // succeeds. The values true and null are written as True and None.
  const Case cases[] = {
      {"x {feature_dir}/a.md", "x specs/001-x/a.md"},
      {"x {FEATURE_DIR}", "x specs/001-x"},
      {"x {count} {flag} {nothing}", "x 3 True None"},
      {"x {{literal}} {feature_dir}", "x {literal} specs/001-x"},
      {"x {title}", "x 'my feature; rm -rf ~'"},
      {"x {empty}", "x ''"},
      {"x {missing} {feature_dir}", "x {missing} {feature_dir}"},
      {"x {feature_dir.name}", "x {feature_dir.name}"},
      {"x {feature_dir!r}", "x {feature_dir!r}"},
      {"x {feature_dir:>20}", "x {feature_dir:>20}"},
      {"x {0}", "x {0}"},
      {"x {}", "x {}"},
      {"x } {feature_dir}", "x } {feature_dir}"},
      {"x {feature_dir", "x {feature_dir"},
  };
  // The title holds a semicolon and a blank so that it shows the quoting: it is filled in as one
  // quoted word, and a shell would not run the part behind the semicolon as a command. The empty
  // value becomes a pair of quotes, because otherwise the argument would vanish from the line.
  const Json context = parse(R"({"static": {"count": 3, "flag": true, "nothing": null, "empty": "",
                                              "title": "my feature; rm -rf ~"},
                                   "computed": {"feature_dir": "specs/001-x"}})");
  const SkillExecutor executor(repo.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    assets::ParsedHeadblock parsed("", Json::object());
    // The commands start with "x" and not with an update-stage call, so no --feature option is
    // added and only the placeholders can change the text.
    parsed.output = Json{{"completion_command", c.command}};
    EXPECT_EQ((*executor.build_output(request("specify", 1), context, parsed))["completion_command"], c.filled);
  }
}

TEST_F(StageRunnerTest, CompletionCommandOfAToolRequestBecomesAToolCall) {
  assets::ParsedHeadblock parsed("", Json::object());
  // completion_command is put before artifacts_expected, the reverse of the usual order. The
  // dumped result has to keep it there, so the tool call replaces the text in place.
  parsed.output = Json{{"completion_command", "quenz-brolt update-stage specify 01 --status completed"},
                       {"artifacts_expected", Json::array({"a.md"})}};
  const SkillExecutor executor(repo.path());
  // The context is empty, so the folder in the tool call can only come from the request.
  EXPECT_EQ(executor.build_output(request("specify", 1, "specs/001-auth", "mcp"), Json::object(), parsed)->dump(),
            parse(R"({"completion_command": {"tool": "quenz_brolt_update_stage",
                        "params": {"stage_id": "01", "status": "completed", "skill": "specify", "prompt": "specify",
                                   "feature_dir": "specs/001-auth"}},
                      "artifacts_expected": ["a.md"]})")
                .dump());
  // The same command for a command-line request remains text. No --feature is added, although the
  // request names a folder, because that option is taken from computed.feature_dir, which this
  // context lacks.
  EXPECT_EQ((*executor.build_output(request("specify", 1, "specs/001-auth"), Json::object(), parsed))
                ["completion_command"],
            "quenz-brolt update-stage specify 01 --status completed");
}

TEST_F(StageRunnerTest, CompletionCommandNamesTheStagesFeature) {
  struct Case {
    std::string command;
    std::optional<std::string> folder;  // computed.feature_dir
    std::string shown;
  };
  // The option goes to the end of the command but before a trailing comment, where a shell would
  // ignore it, and the two blanks before the # are kept. The folder "specs/002 it's" is quoted as
  // a whole: the apostrophe closes the quotes, stands in double quotes of its own, and the single
  // quotes open again. A longer word such as update-stages, or another word in front, makes the
  // line no update. A null or an empty folder adds nothing.
  const Case cases[] = {
      {"quenz-brolt update-stage plan 01 --status completed", "specs/002-x",
       "quenz-brolt update-stage plan 01 --status completed --feature=specs/002-x"},
      {"quenz-brolt update-stage --prompt=plan --stage=1 --status=completed", "specs/002-x",
       "quenz-brolt update-stage --prompt=plan --stage=1 --status=completed --feature=specs/002-x"},
      {"quenz-brolt update-stage plan 01 --status completed  # then stage 2", "specs/002-x",
       "quenz-brolt update-stage plan 01 --status completed --feature=specs/002-x  # then stage 2"},
      {"quenz-brolt update-stage plan 01 --status completed", "specs/002 it's",
       "quenz-brolt update-stage plan 01 --status completed --feature='specs/002 it'\"'\"'s'"},
      // A command that names its folder, or is no update, stays as written.
      {"quenz-brolt update-stage plan 01 --status completed --feature=specs/003-y", "specs/002-x",
       "quenz-brolt update-stage plan 01 --status completed --feature=specs/003-y"},
      {"quenz-brolt update-stage plan 01 --feature specs/003-y --status completed", "specs/002-x",
       "quenz-brolt update-stage plan 01 --feature specs/003-y --status completed"},
      {"quenz-brolt plan --stage=2", "specs/002-x", "quenz-brolt plan --stage=2"},
      {"quenz-brolt update-stages plan 01", "specs/002-x", "quenz-brolt update-stages plan 01"},
      {"run quenz-brolt update-stage plan 01 --status completed", "specs/002-x",
       "run quenz-brolt update-stage plan 01 --status completed"},
      {"quenz-brolt update-stage plan 01 --status completed", std::nullopt,
       "quenz-brolt update-stage plan 01 --status completed"},
      {"quenz-brolt update-stage plan 01 --status completed", "", "quenz-brolt update-stage plan 01 --status completed"},
  };
  const SkillExecutor executor(repo.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Json context = Json::object();
    context["computed"] = Json{{"feature_dir", c.folder ? Json(*c.folder) : Json(nullptr)}};
    assets::ParsedHeadblock parsed("", Json::object());
    parsed.output = Json{{"completion_command", c.command}};
    // The request names specs/002-x in every row. The rows with a null or empty computed folder
    // show that the request's own value is not used for command lines.
    EXPECT_EQ((*executor.build_output(request("plan", 1, "specs/002-x"), context, parsed))["completion_command"],
              c.shown);
  }
  // A tool request gets the tool call with the request's folder; text after
  // the captured parts plays no part.
  Json context = Json::object();
  context["computed"] = Json{{"feature_dir", "specs/002-x"}};
  for (const char* command : {"quenz-brolt update-stage plan 01 --status completed",
                              "quenz-brolt update-stage plan 01 --status completed --feature=specs/003-y"}) {
    SCOPED_TRACE(command);
    assets::ParsedHeadblock parsed("", Json::object());
    parsed.output = Json{{"completion_command", command}};
    EXPECT_EQ((*executor.build_output(request("plan", 1, "specs/002-x", "mcp"), context, parsed))["completion_command"],
              parse(R"({"tool": "quenz_brolt_update_stage",
                        "params": {"stage_id": "01", "status": "completed", "skill": "plan", "prompt": "plan",
                                   "feature_dir": "specs/002-x"}})"));
  }
}

// Through the tool server the tool calls carry the folder as it is, also one
// that a shell would need quoted, and the body shows each call's readable form.
TEST_F(StageRunnerTest, ToolCallsCarryPlainValuesAndTheBodyShowsThem) {
  // Parentheses would break a readable call that was parsed back carelessly, and a blank would
  // split an unquoted command line. Either folder has to come through both forms whole.
  for (const std::string folder : {"specs/004-a(b)", "specs/003 x"}) {
    SCOPED_TRACE(folder);
    // review keeps its completion command only if its folder exists, so without this line the
    // output would have no tool call to look at.
    fs::create_directories(repo / folder);
    const answer::SkillResponse r = SkillExecutor(repo.path()).execute(request("review", 1, folder, "mcp"));
    const Json& call = (*r.output)["completion_command"];
    EXPECT_EQ(call["tool"], "quenz_brolt_update_stage");
    // The artifact path is compared as a plain value. Shell quotes left inside it would name a
    // file that does not exist.
    EXPECT_EQ(call["params"]["artifacts"], Json::array({folder + "/review.md"}));
    const std::string shown = "'" + folder + "'";
    const std::string& body = r.prompt.rendered_content;
    // The body is searched for three calls, one after another: the completion of stage 1 with its
    // artifacts, the call for stage 2, and a call that marks stage 2 as skipped. Each has to show
    // the folder in single quotes, as a text argument. The whole body is printed on failure, since
    // a failed search alone tells nothing.
    EXPECT_NE(body.find("Record: quenz_brolt_update_stage(stage_id='01', status='completed', skill='review', "
                        "prompt='review', feature_dir=" + shown + ", artifacts=['" + folder + "/review.md'])"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Then: quenz_brolt_execute_stage(skill='review', stage=2, feature_dir=" + shown + ")"),
              std::string::npos)
        << body;
    EXPECT_NE(body.find("Done: quenz_brolt_update_stage(stage_id='02', status='skipped', skill='review', "
                        "prompt='review', feature_dir=" + shown + ")"),
              std::string::npos)
        << body;
  }
}

TEST_F(StageRunnerTest, CommandConversion) {
  TempDir outside;
  // As in the path test, this link makes out/y.md an artifact that looks local and lies elsewhere.
  fs::create_directory_symlink(outside.path(), repo / "out");
  struct Case {
    const char* label;
    std::string command;
    std::optional<std::string> feature_dir;  // the request's
    const char* call;                        // "null": none
    Strings warnings;
  };
  // Two outcomes have to be kept apart. A command that does not have the expected form gives no
  // call and no warning, like "--status=completed" with its equals sign. One that has the form but
  // holds a bad part gives a warning. In the artifact list the rejected paths are dropped one by
  // one, while the empty piece between two commas stays, since the empty path names the root and
  // passes the path test. The list ends at the first blank, so the last x is not part of it.
  const Case cases[] = {
      {"update form", "quenz-brolt update-stage specify 01 --status completed", std::nullopt,
       R"({"tool": "quenz_brolt_update_stage",
           "params": {"stage_id": "01", "status": "completed", "skill": "specify", "prompt": "specify"}})",
       {}},
      {"update form with the request's folder and a named stage id",
       "quenz-brolt  update-stage\tplan 03-design --status in_progress trailing words", "specs/001-x",
       R"({"tool": "quenz_brolt_update_stage",
           "params": {"stage_id": "03-design", "status": "in_progress", "skill": "plan", "prompt": "plan",
                      "feature_dir": "specs/001-x"}})",
       {}},
      {"artifacts leaving the root are dropped",
       "quenz-brolt update-stage plan 02 --status completed --artifacts a.md,../x.md,b.md,,/etc/passwd,out/y.md x",
       std::nullopt,
       R"({"tool": "quenz_brolt_update_stage",
           "params": {"stage_id": "02", "status": "completed", "skill": "plan", "prompt": "plan",
                      "artifacts": ["a.md", "b.md", ""]}})",
       {"Invalid artifact path rejected: ../x.md", "Invalid artifact path rejected: /etc/passwd",
        "Invalid artifact path rejected: out/y.md"}},
      {"every artifact rejected", "quenz-brolt update-stage plan 02 --status completed --artifacts ../x.md",
       std::nullopt,
       R"({"tool": "quenz_brolt_update_stage",
           "params": {"stage_id": "02", "status": "completed", "skill": "plan", "prompt": "plan"}})",
       {"Invalid artifact path rejected: ../x.md"}},
      {"status with =", "quenz-brolt update-stage plan 02 --status=completed", std::nullopt, "null", {}},
      {"option form of the hooks", "quenz-brolt update-stage --prompt=plan --stage=2 --status=completed",
       std::nullopt, "null", {}},
      {"leading white space", " quenz-brolt update-stage plan 02 --status completed", std::nullopt, "null", {}},
      {"another word first", "run quenz-brolt plan --stage=2", std::nullopt, "null", {}},
      {"unknown status", "quenz-brolt update-stage plan 02 --status done", std::nullopt, "null",
       {"Invalid status rejected: done"}},
      {"bad workflow name", "quenz-brolt update-stage Plan 02 --status completed", std::nullopt, "null",
       {"Invalid workflow name rejected: Plan"}},
      {"bad stage id", "quenz-brolt update-stage plan 123 --status completed", std::nullopt, "null",
       {"Invalid stage_id rejected: 123"}},
      {"stage form", "quenz-brolt plan --stage=05", std::nullopt,
       R"({"tool": "quenz_brolt_execute_stage", "params": {"skill": "plan", "stage": 5}})", {}},
      {"stage form with blanks and the request's folder", "quenz-brolt plan --stage = 3", "specs/001-x",
       R"({"tool": "quenz_brolt_execute_stage", "params": {"skill": "plan", "stage": 3, "feature_dir": "specs/001-x"}})",
       {}},
      {"stage form, number after a blank", "quenz-brolt plan --stage 3", std::nullopt,
       R"({"tool": "quenz_brolt_execute_stage", "params": {"skill": "plan", "stage": 3}})", {}},
      {"stage form, = and a blank", "quenz-brolt plan --stage= 3 --feature specs/002-y", "specs/001-x",
       R"({"tool": "quenz_brolt_execute_stage", "params": {"skill": "plan", "stage": 3, "feature_dir": "specs/002-y"}})",
       {}},
      {"a folder leaving the root is refused", "quenz-brolt plan --stage=3 --feature=../other", "specs/001-x", "null",
       {"Invalid feature path rejected: ../other"}},
      {"bad workflow in the stage form", "quenz-brolt Plan --stage=3", std::nullopt, "null",
       {"Invalid workflow name rejected: Plan"}},
      {"a stage number out of range", "quenz-brolt plan --stage=99999999999999999999", std::nullopt, "null",
       {"Invalid stage number rejected: 99999999999999999999"}},
      {"digits other than ASCII", "quenz-brolt plan --stage=\xd9\xa3", std::nullopt, "null", {}},
  };
  const SkillExecutor executor(repo.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new capture for each row, so that the warnings of one command are not counted for the
    // next.
    Capture capture;
    // The request is for plan throughout, yet the first row expects specify: the workflow comes
    // from the command. The folder comes from the request unless the stage form names its own, so
    // "--feature specs/002-y" wins over specs/001-x. "--stage=05" becomes the number 5, and a
    // number of twenty nines does not fit 64 bits and is rejected with a warning.
    const auto call = executor.convert_cli_to_mcp(c.command, request("plan", 1, c.feature_dir, "mcp"));
    EXPECT_EQ(call ? call->dump() : "null", parse(c.call).dump());
    EXPECT_EQ(own_messages(capture, Level::Warning), c.warnings);
  }
}

// ---- swarm plans -------------------------------------------------------------------------

TEST(AgentCapabilities, OnlyADeclarationOfSubAgentsCounts) {
  // debug lists the messages expected for the input. They use Python's names and spellings, such
  // as NoneType, dict and False.
  struct Case {
    const char* raw;
    const char* caps;  // "null": rejected
    Strings debug;
  };
  // Only the JSON value true counts as a declaration. The text "true" and the number 1 are
  // rejected, and a missing member reads like false. An accepted declaration comes back with its
  // members filled in: a limit of 5 if none is given, and null for missing tiers. A limit of 12 is
  // kept as it is, so this step sets no upper bound of its own.
  const Case cases[] = {
      {"null", "null", {"Rejected agent_capabilities: not a dict (got NoneType)"}},
      {"[true]", "null", {"Rejected agent_capabilities: not a dict (got list)"}},
      {"{}", "null", {"Rejected agent_capabilities: sub_agents=False (expected True)"}},
      {R"({"sub_agents": false})", "null", {"Rejected agent_capabilities: sub_agents=False (expected True)"}},
      {R"({"sub_agents": "true"})", "null", {"Rejected agent_capabilities: sub_agents='true' (expected True)"}},
      {R"({"sub_agents": 1})", "null", {"Rejected agent_capabilities: sub_agents=1 (expected True)"}},
      {R"({"sub_agents": true})", R"({"sub_agents": true, "max_concurrent": 5, "tier_mapping": null})", {}},
      {R"({"sub_agents": true, "max_concurrent": 12, "tier_mapping": {"fast": "x"}})",
       R"({"sub_agents": true, "max_concurrent": 12, "tier_mapping": {"fast": "x"}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Capture capture;
    const auto caps = SkillExecutor::validate_agent_caps(parse(c.raw));
    EXPECT_EQ(caps ? caps->dump() : "null", parse(c.caps).dump());
    EXPECT_EQ(own_messages(capture, Level::Debug), c.debug);
  }
  // A bad limit does not void the declaration, it just counts as not given. Zero and below, a
  // fraction, a number in quotes, a boolean and null all end as 5.
  for (const char* limit : {"0", "-3", "2.5", "\"3\"", "true", "null"}) {
    const auto caps = SkillExecutor::validate_agent_caps(parse(
        (std::string(R"({"sub_agents": true, "max_concurrent": )") + limit + "}").c_str()));
    EXPECT_EQ((*caps)["max_concurrent"], 5) << limit;
  }
  // 18446744073709551615 is 2^64 - 1, which does not fit a signed 64-bit number. It has to become
  // the largest one that does, 2^63 - 1, because a plain conversion would give -1.
  const auto huge =
      SkillExecutor::validate_agent_caps(parse(R"({"sub_agents": true, "max_concurrent": 18446744073709551615})"));
  EXPECT_EQ((*huge)["max_concurrent"], std::numeric_limits<long long>::max());
}

// Command arguments with a valid declaration. The default of 12 is above the limits expected from
// the stages below, so that the stage's own limit shows in the plan. tiers is JSON text, and
// "null" stands for an agent that overrides no tier.
Json caps(long long max_concurrent = 12, const char* tiers = "null") {
  Json c = parse(R"({"agent_capabilities": {"sub_agents": true}})");
  c["agent_capabilities"]["max_concurrent"] = max_concurrent;
  c["agent_capabilities"]["tier_mapping"] = parse(tiers);
  return c;
}

TEST_F(StageRunnerTest, SwarmPlans) {
  struct Case {
    const char* label;
    std::string skill;
    answer::Stage stage;
    std::optional<std::string> feature_dir;
    Json cli_args;
    std::string fragment;
    const char* swarm;  // "null": none
  };
  // The smaller of the agent's and the stage's limit wins: 12 against 10 gives 10, 10 against 8
  // gives 8. The five tasks of stages 8 to 12 are still listed when the agent can run only 2 at a
  // time. Members of one group may wait for each other: stage 4 depends on stage 3, and stage 12
  // on stage 11. Of the agent's tiers, " small " is trimmed and used, while a blank text, a number
  // and the unknown tier huge are ignored.
  const Case cases[] = {
      {"no declaration", "wikiforge", 9, std::nullopt, Json::object(), "", "null"},
      {"no definition", "demo", 1, std::nullopt, caps(), "---\nswarm:\n  enabled: true\n---\n", "null"},
      {"between-stage group", "wikiforge", 3, "specs/001-x", caps(12), "",
       R"({"type": "between_stage", "tasks": [
             {"task_id": "stage::03-quickstart", "instruction": "Execute stage 3: Quick Start Guide", "tier": "balanced",
              "mcp_call": {"tool": "quenz_brolt_execute_stage",
                           "params": {"skill": "wikiforge", "stage": 3, "feature_dir": "specs/001-x"}},
              "depends_on": ["stage::02-business-context"]},
             {"task_id": "stage::04-overview", "instruction": "Execute stage 4: Codebase Overview", "tier": "balanced",
              "mcp_call": {"tool": "quenz_brolt_execute_stage",
                           "params": {"skill": "wikiforge", "stage": 4, "feature_dir": "specs/001-x"}},
              "depends_on": ["stage::03-quickstart"]}],
           "max_concurrent": 2, "failure_policy": "continue",
           "tier_mapping": {"fast": "haiku", "balanced": "sonnet"}})"},
      {"the agent's limit", "wikiforge", 9, std::nullopt, caps(2), "",
       R"({"type": "between_stage", "tasks": [
             {"task_id": "stage::08-api", "instruction": "Execute stage 8: API Documentation", "tier": "balanced",
              "mcp_call": {"tool": "quenz_brolt_execute_stage", "params": {"skill": "wikiforge", "stage": 8}},
              "depends_on": ["stage::07-components"]},
             {"task_id": "stage::09-models", "instruction": "Execute stage 9: Data Models", "tier": "balanced",
              "mcp_call": {"tool": "quenz_brolt_execute_stage", "params": {"skill": "wikiforge", "stage": 9}},
              "depends_on": ["stage::07-components"]},
             {"task_id": "stage::10-config", "instruction": "Execute stage 10: Configuration Guide", "tier": "balanced",
              "mcp_call": {"tool": "quenz_brolt_execute_stage", "params": {"skill": "wikiforge", "stage": 10}},
              "depends_on": ["stage::07-components"]},
             {"task_id": "stage::11-dependencies", "instruction": "Execute stage 11: Dependency Documentation",
              "tier": "balanced",
              "mcp_call": {"tool": "quenz_brolt_execute_stage", "params": {"skill": "wikiforge", "stage": 11}},
              "depends_on": ["stage::07-components"]},
             {"task_id": "stage::12-decisions", "instruction": "Execute stage 12: Design Decisions", "tier": "balanced",
              "mcp_call": {"tool": "quenz_brolt_execute_stage", "params": {"skill": "wikiforge", "stage": 12}},
              "depends_on": ["stage::11-dependencies"]}],
           "max_concurrent": 2, "failure_policy": "continue",
           "tier_mapping": {"fast": "haiku", "balanced": "sonnet"}})"},
      {"within-stage hints of the stage", "wikiforge", 6, std::nullopt, caps(12), "",
       R"({"type": "within_stage", "tasks": [], "max_concurrent": 10, "failure_policy": "continue",
           "merge": {"strategy": "collect", "fan_out_by": "per_file"},
           "tier_mapping": {"fast": "haiku", "balanced": "sonnet", "recommended": "haiku"}})"},
      {"front matter hints over the stage's", "review", 1, std::nullopt, caps(10),
       "---\nswarm:\n  max_concurrency: 8\n  merge_strategy: reduce\n  fan_out_by: anything\n---\n",
       R"({"type": "within_stage", "tasks": [], "max_concurrent": 8, "failure_policy": "continue",
           "merge": {"strategy": "reduce", "fan_out_by": "anything"},
           "tier_mapping": {"fast": "haiku", "balanced": "sonnet", "recommended": "haiku"}})"},
      {"a boolean hint is no limit", "review", 1, std::nullopt, caps(10), "---\nswarm:\n  max_concurrency: true\n---\n",
       R"({"type": "within_stage", "tasks": [], "max_concurrent": 5, "failure_policy": "continue",
           "merge": {"strategy": "aggregate", "fan_out_by": "per_file"},
           "tier_mapping": {"fast": "haiku", "balanced": "sonnet", "recommended": "haiku"}})"},
      {"enabled in the front matter alone", "wikiforge", "current", std::nullopt, caps(3),
       "---\nswarm:\n  enabled: true\n---\n",
       R"({"type": "within_stage", "tasks": [], "max_concurrent": 3, "failure_policy": "continue",
           "merge": {"strategy": "collect", "fan_out_by": "per_file"},
           "tier_mapping": {"fast": "haiku", "balanced": "sonnet", "recommended": "haiku"}})"},
      {"no parallel work", "wikiforge", "current", std::nullopt, caps(3), "", "null"},
      {"a stage the workflow lacks", "wikiforge", 40, std::nullopt, caps(3), "", "null"},
      {"agent tier overrides", "wikiforge", 15, std::nullopt,
       caps(12, R"({"fast": " small ", "balanced": "  ", "powerful": 3, "huge": "x"})"), "",
       R"({"type": "within_stage", "tasks": [], "max_concurrent": 10, "failure_policy": "continue",
           "merge": {"strategy": "collect", "fan_out_by": "per_file"},
           "tier_mapping": {"fast": "small", "balanced": "sonnet", "recommended": "sonnet"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SkillExecutor executor(repo.path());
    // The fragment is passed in as text here, so its front matter takes the place of the stage's
    // own file. The rest, such as groups, hints and titles, comes from the workflow's definition.
    // demo has no definition and gets no plan even with swarm enabled in the front matter.
    const auto plan = executor.build_swarm_section(request(c.skill, c.stage, c.feature_dir, "mcp", c.cli_args),
                                                   fragment(c.fragment));
    EXPECT_EQ(plan ? plan->to_dict().dump() : "null", parse(c.swarm).dump());
  }
}

TEST_F(StageRunnerTest, TierMappingOfTheConfiguration) {
  // This agent overrides no tiers, so what comes out depends on the configuration and the default
  // tier alone.
  const Json agent = parse(R"({"sub_agents": true, "max_concurrent": 5, "tier_mapping": null})");
  struct Case {
    const char* label;
    const char* config;
    std::optional<std::string> default_tier;
    const char* tiers;
  };
  // Without a usable mapping, the three tiers are all "inherited", and so is the recommendation. A
  // mapping in the configuration replaces the three as a whole: with only fast given, balanced and
  // powerful are not filled up. A recommended tier missing from the mapping is named by itself, so
  // "powerful" appears where a model name would stand. Without a default tier there is no
  // recommended member.
  const Case cases[] = {
      {"a broken configuration", "{broken", "fast",
       R"({"fast": "inherited", "balanced": "inherited", "powerful": "inherited", "recommended": "inherited"})"},
      {"no tier mapping", R"({"swarm": {}})", std::nullopt,
       R"({"fast": "inherited", "balanced": "inherited", "powerful": "inherited"})"},
      {"a tier the configuration leaves out", R"({"swarm": {"tier_mapping": {"fast": "haiku"}}})", "powerful",
       R"({"fast": "haiku", "recommended": "powerful"})"},
      {"an existing recommendation is replaced in place",
       R"({"swarm": {"tier_mapping": {"recommended": "old", "balanced": "b"}}})", "balanced",
       R"({"recommended": "b", "balanced": "b"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The file has to be written before the executor is made. With a new executor per row, the
    // configuration of one row cannot reach the next.
    repo.write("memory/config.json", c.config);
    SkillExecutor executor(repo.path());
    EXPECT_EQ(executor.resolve_tiers(agent, c.default_tier).dump(), parse(c.tiers).dump());
  }
}

// The finished command line is the one the earlier patterns gave, for
// command lines built from the pieces that matter: the program and
// update-stage with any white space between (ASCII, no-break, Unicode),
// wikiforge with and without --prompt, options already named, comments and
// broken UTF-8.
TEST(FinishCommandLine, AsThePatternsFinishedIt) {
  // Used with match(), which ties the pattern to the start of the line, so a program name further
  // on is no update. The ending (?:\s|$) asks for the end of the word and keeps update-stagex out.
  const util::Regex update(R"(quenz-brolt\s+update-stage(?:\s|$))");
  // contains() looks for this anywhere in the line. White space has to come before the option and
  // "=", white space or the end after it, so --featurex does not count as a folder already named.
  const util::Regex feature(R"(\s--feature(?:[=\s]|$))");
  const util::Regex wiki_dir(R"(\s--wiki-dir(?:[=\s]|$))");
  // The # opens a comment only after white space, so "x#y" is an ordinary word and does not
  // attract the insertion.
  const util::Regex comment(R"(\s+#)");
  const util::Regex wiki_update(R"(quenz-brolt\s+update-stage\s+(?:--prompt[=\s]+)?wikiforge(?:\s|$))");
  // Inserts one option where the white space before the comment starts, or at the end of the line.
  // "quenz-brolt update-stage plan 02 # done" with the folder specs/a becomes "quenz-brolt
  // update-stage plan 02 --feature=specs/a # done".
  const auto with = [&](const std::string& line, const std::string& option, const std::string& value) {
    const auto m = comment.search(line);
    const std::size_t at = m ? m->begin() : line.size();
    return line.substr(0, at) + " " + option + "=" + util::shell_quote(value) + line.substr(at);
  };
  // The expected behaviour in its plainest form. The folder goes in first, and the second
  // insertion again lands right before the comment, so the order is --feature, --wiki-dir,
  // comment. The wiki folder is added only for updates of wikiforge. An unset or empty value adds
  // nothing, and a line that is no update is returned untouched.
  const auto reference = [&](const std::string& command, const std::optional<std::string>& folder,
                             const std::optional<std::string>& wiki) {
    std::string line = command;
    if (!update.match(line)) return line;
    if (folder && !folder->empty() && !feature.contains(line)) line = with(line, "--feature", *folder);
    if (wiki && !wiki->empty() && wiki_update.match(line) && !wiki_dir.contains(line)) line = with(line, "--wiki-dir", *wiki);
    return line;
  };
  // The empty gap glues two pieces together, which makes words such as quenz-broltupdate-stage.
  // The last gap is the first byte of a two-byte UTF-8 sequence without its second byte, so it
  // must not be taken for white space.
  const std::vector<std::string> gaps = {" ", "  ", "\t", "\n", "", "\xC2\xA0", "\xE2\x80\x80", "\xE3\x80\x80", "\xC2"};
  // Near misses stand beside the real words (update-stagex, wikiforgex, --featurex), since a
  // scanner that compares only the beginning of a word would go wrong on exactly these.
  const std::vector<std::string> pieces = {
      "quenz-brolt", "update-stage", "update-stagex", "wikiforge", "wikiforgex", "--prompt", "--prompt=",
      "=", "plan", "02", "--status", "completed", "--feature", "--feature=specs/a", "--featurex", "--wiki-dir",
      "--wiki-dir=w", "#", "# done", "x#y", "\xFF", "--prompt=wikiforge"};
  // The seed is fixed, so a command that fails turns up again when the same build is run once
  // more.
  std::mt19937 random(20261227);
  const auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
  // Used for both the feature folder and the wiki folder, which gives nine pairs for each command.
  // The third value holds a blank and so has to be quoted.
  const std::vector<std::optional<std::string>> folders = {std::nullopt, "", "specs/001-a b"};
  for (int n = 0; n < 20000; ++n) {
    // Wholly random pieces would hardly ever form an update command. Three commands in four
    // therefore begin with the program name, and where n is also a multiple of 3 update-stage
    // follows for certain, behind a random gap. The remaining quarter starts empty, to test lines
    // that begin with something else. Up to five more pieces are added after that.
    std::string command = n % 4 == 0 ? "" : "quenz-brolt" + pick(gaps) + (n % 3 == 0 ? "update-stage" : pick(pieces));
    const int more = static_cast<int>(random() % 6);
    for (int k = 0; k < more; ++k) command += pick(gaps) + pick(pieces);
    for (const auto& folder : folders) {
      for (const auto& wiki : folders) {
        // An assertion, so the test stops at the first difference. With 20000 commands and nine
        // pairs each, one mistake could otherwise print thousands of failures.
        ASSERT_EQ(finish_command_line(command, folder, wiki), reference(command, folder, wiki))
            << "'" << command << "'";
      }
    }
  }
  // Fixed cases with invalid bytes, for which the expected text is written out instead of being
  // taken from the reference. A stray byte before the program name means that the line does not
  // start with it. At the end the byte is kept, and the option goes behind it. Right before
  // --feature it stands where white space would have to be, so the option does not count as named
  // and a second one is added. A lone \xC2 does not separate the two words.
  const std::pair<std::string, std::string> broken[] = {
      {"x\xFFquenz-brolt update-stage plan 02", "x\xFFquenz-brolt update-stage plan 02"},
      {"quenz-brolt update-stage plan 02 \xFF", "quenz-brolt update-stage plan 02 \xFF --feature=specs/a"},
      {"quenz-brolt update-stage \xFF--feature=b", "quenz-brolt update-stage \xFF--feature=b --feature=specs/a"},
      {"quenz-brolt\xC2update-stage plan 02", "quenz-brolt\xC2update-stage plan 02"},
  };
  for (const auto& [command, want] : broken) {
    EXPECT_EQ(finish_command_line(command, "specs/a", std::nullopt), want) << command;
  }
}

}  // namespace
}  // namespace quenz_brolt::core::stage
