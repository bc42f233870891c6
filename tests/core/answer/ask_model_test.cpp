/*
 * Checks the three ways to build a SkillRequest and how it is written back as JSON. The
 * constructor tests skill, stage and output format in that order. from_cli_args takes the stage as
 * a JSON value and sets no range for chunk, while from_mcp_params first tests types and the chunk
 * range, then sets source and output format itself. Arguments without a field of their own land in
 * cli_args unless they are null. Refusals are InvalidValueError; error_of turns them into text, so
 * a table row also fixes which check comes first.
 */
#include "core/answer/ask_model.hpp"

#include "util/errors.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quenz_brolt::core::answer {
namespace {

using util::Json;

// Takes any callable. An accepted call gives a fixed text, so that good and bad rows fit one
// table; an exception of another type passes through and fails the test.
std::string error_of(auto&& make) {
  try {
    make();
  } catch (const util::InvalidValueError& error) {
    return error.what();
  }
  return "(no error)";
}

// Starts from a valid skill and stage, so a row can fail only through what it adds. A key in extra
// replaces the one here, and a null is stored as null, not removed.
Json params_with(Json extra) {
  Json params = {{"skill", "plan"}, {"stage", 2}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

TEST(SkillRequest, ConstructionValidatesInOrder) {
  // Rows with two faults fix the order: an empty skill with stage nope and format xml reports the
  // skill, and plan with stage 0 and xml reports the stage.
  const struct {
    const char* skill;
    // Holds an integer or a text. The one accepted text is current, in this exact case; the text 3
    // is refused and not converted to a number. A bad number and a bad text give different
    // messages.
    Stage stage;
    const char* output_format;
    const char* message;
  } cases[] = {
      {"plan", 1, "json", "(no error)"},
      {"plan", "current", "text", "(no error)"},
      {"", 1, "json", "skill is required"},
      {"", "nope", "xml", "skill is required"},
      {"plan", 0, "json", "stage must be a positive integer"},
      {"plan", -1, "json", "stage must be a positive integer"},
      {"plan", "Current", "json", "stage must be a positive integer or 'current'"},
      {"plan", "3", "json", "stage must be a positive integer or 'current'"},
      {"plan", "", "json", "stage must be a positive integer or 'current'"},
      {"plan", 0, "xml", "stage must be a positive integer"},
      {"plan", 1, "JSON", "output_format must be 'json' or 'text'"},
      {"plan", 1, "", "output_format must be 'json' or 'text'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { SkillRequest(c.skill, c.stage, std::nullopt, std::nullopt, c.output_format); }),
              c.message)
        << c.skill << " / " << c.output_format;
  }
}

TEST(SkillRequest, ConstructionDefaults) {
  const SkillRequest request("wikiforge", 3);
  EXPECT_EQ(request.output_format, "json");
  EXPECT_FALSE(request.dry_run);
  EXPECT_EQ(request.source, "cli");
  EXPECT_EQ(request.cli_args, Json::object());
  EXPECT_TRUE(request.is_cli());
  EXPECT_FALSE(request.is_mcp());

  // The source is not checked: web is accepted and makes both questions false, so is_mcp is not
  // simply the opposite of is_cli.
  const SkillRequest other("wikiforge", 3, std::nullopt, std::nullopt, "json", false, std::nullopt, std::nullopt,
                           "web");
  EXPECT_FALSE(other.is_cli());
  EXPECT_FALSE(other.is_mcp());
}

TEST(SkillRequest, FromCliArgsDefaults) {
  const SkillRequest request = SkillRequest::from_cli_args({.skill = "specify", .stage = "current"});
  EXPECT_EQ(request.stage, Stage("current"));
  EXPECT_EQ(request.output_format, "json");
  EXPECT_EQ(request.source, "cli");
  EXPECT_FALSE(request.feature_dir.has_value());
  EXPECT_FALSE(request.dry_run);
  EXPECT_EQ(request.cli_args, Json::object());
  EXPECT_TRUE(request.is_cli());
  EXPECT_FALSE(request.is_mcp());
}

TEST(SkillRequest, FromCliArgsCarriesFieldsAndFurtherArguments) {
  // The flag text has no field of its own in the request; it comes out as the output format text.
  const SkillRequest request = SkillRequest::from_cli_args({
      .skill = "tests",
      .stage = 2,
      .feature_dir = "specs/001-x",
      .user_input = "yes",
      .text = true,
      .dry_run = true,
      .scope = "B",
      .chunk = 5000,  // no range test on this road
      .further = {{"iterations", 3}, {"target_coverage", nullptr}, {"strict", false}, {"limit", 0}, {"note", ""}},
  });
  EXPECT_EQ(request.output_format, "text");
  EXPECT_EQ(request.chunk, 5000);
  // Only null means not given. The values false, 0 and the empty text are real arguments and stay,
  // while target_coverage is gone.
  EXPECT_EQ(util::to_json_compact(request.cli_args), R"({"iterations": 3, "strict": false, "limit": 0, "note": ""})");
  // Comparing the text and not the values also fixes the order of the keys.
  EXPECT_EQ(util::to_json_compact(request.to_dict()),
            R"({"skill": "tests", "stage": 2, "feature_dir": "specs/001-x", "user_input": "yes", )"
            R"("output_format": "text", "dry_run": true, "scope": "B", "chunk": 5000, "source": "cli", )"
            R"("cli_args": {"iterations": 3, "strict": false, "limit": 0, "note": ""}})");
}

// The stage arrives as a dynamic value; a boolean counts as an integer here.
TEST(SkillRequest, FromCliArgsStageValues) {
  const struct {
    const char* skill;
    // A JSON value, so that null, fractions and lists can be tried too. Null counts as missing,
    // but an empty skill is still reported before it.
    Json stage;
    const char* message;
  } cases[] = {
      {"plan", 1, "(no error)"},
      {"plan", true, "(no error)"},
      {"plan", nullptr, "stage is required"},
      {"", nullptr, "skill is required"},
      {"", 1, "skill is required"},
      {"plan", false, "stage must be a positive integer"},
      {"plan", 0, "stage must be a positive integer"},
      {"plan", 2.5, "stage must be a positive integer or 'current'"},
      {"plan", Json::array({1}), "stage must be a positive integer or 'current'"},
      {"plan", "3", "stage must be a positive integer or 'current'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { SkillRequest::from_cli_args({.skill = c.skill, .stage = c.stage}); }), c.message)
        << c.stage.dump();
  }
  // A boolean is turned into its number before the range test: true is stored as stage 1, while
  // false becomes 0 and is refused in the table above.
  EXPECT_EQ(SkillRequest::from_cli_args({.skill = "plan", .stage = true}).stage, Stage(std::int64_t{1}));
}

// The type of skill is tested first: skill 5 with stage true reports the skill. The chunk range
// comes before the test for an empty skill, so the last row, with an empty skill and chunk 0,
// reports the chunk.
TEST(SkillRequest, FromMcpParamsTypeChecks) {
  const struct {
    // A number with a fraction part is no integer even if it is whole, so 2.0 is refused for stage
    // and for chunk. A stage of 0 or the text 3 passes the type test and fails at the later value
    // check, which has its own wording.
    Json params;
    // Booleans are treated differently by field: a stage of true is refused as a boolean, but a
    // chunk of false counts as 0 and fails the range. The largest unsigned value must also end as
    // out of range and not wrap into it.
    const char* message;
  } cases[] = {
      {{{"stage", 1}}, "skill must be a string"},
      {{{"skill", nullptr}, {"stage", 1}}, "skill must be a string"},
      {{{"skill", 5}, {"stage", 1}}, "skill must be a string"},
      {{{"skill", 5}, {"stage", true}}, "skill must be a string"},
      {{{"skill", ""}, {"stage", 1}}, "skill is required"},
      // A call without a stage says so.
      {{{"skill", "plan"}}, "stage is required"},
      {{{"skill", "plan"}, {"stage", nullptr}}, "stage is required"},
      {{{"skill", "plan"}, {"stage", 2.5}}, "stage must be an integer or string"},
      {{{"skill", "plan"}, {"stage", 2.0}}, "stage must be an integer or string"},
      {{{"skill", "plan"}, {"stage", Json::array({1})}}, "stage must be an integer or string"},
      {{{"skill", "plan"}, {"stage", true}}, "stage must be an integer or 'current', not a boolean"},
      {{{"skill", "plan"}, {"stage", false}}, "stage must be an integer or 'current', not a boolean"},
      {{{"skill", "plan"}, {"stage", "Current"}}, "stage must be a positive integer or 'current'"},
      {{{"skill", "plan"}, {"stage", "3"}}, "stage must be a positive integer or 'current'"},
      {{{"skill", "plan"}, {"stage", 0}}, "stage must be a positive integer"},
      {{{"skill", "plan"}, {"stage", -1}}, "stage must be a positive integer"},
      {params_with({{"chunk", "2"}}), "chunk must be an integer"},
      {params_with({{"chunk", 2.0}}), "chunk must be an integer"},
      {params_with({{"chunk", Json::object()}}), "chunk must be an integer"},
      {params_with({{"chunk", 0}}), "chunk must be between 1 and 1000"},
      {params_with({{"chunk", 1001}}), "chunk must be between 1 and 1000"},
      {params_with({{"chunk", 5000}}), "chunk must be between 1 and 1000"},
      {params_with({{"chunk", -3}}), "chunk must be between 1 and 1000"},
      {params_with({{"chunk", std::numeric_limits<std::uint64_t>::max()}}), "chunk must be between 1 and 1000"},
      {params_with({{"chunk", false}}), "chunk must be between 1 and 1000"},
      {{{"skill", ""}, {"stage", 1}, {"chunk", 0}}, "chunk must be between 1 and 1000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { SkillRequest::from_mcp_params(c.params); }), c.message) << c.params.dump();
  }
}

TEST(SkillRequest, FromMcpParamsAcceptedStagesAndChunks) {
  const struct {
    Json params;
    // A stage above the signed range is held at the largest signed value instead of wrapping to a
    // negative one, which would be refused.
    Stage stage;
    // Both ends of the range, 1 and 1000, are accepted. A null chunk is the same as none, and true
    // counts as 1.
    std::optional<std::int64_t> chunk;
  } cases[] = {
      {params_with({{"chunk", 1}}), 2, 1},
      {params_with({{"chunk", 1000}}), 2, 1000},
      {params_with({{"chunk", nullptr}}), 2, std::nullopt},
      {params_with({{"chunk", true}}), 2, 1},
      {{{"skill", "plan"}, {"stage", "current"}}, "current", std::nullopt},
      {{{"skill", "plan"}, {"stage", std::numeric_limits<std::uint64_t>::max()}},
       std::numeric_limits<std::int64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    const SkillRequest request = SkillRequest::from_mcp_params(c.params);
    EXPECT_EQ(request.stage, c.stage) << c.params.dump();
    EXPECT_EQ(request.chunk, c.chunk) << c.params.dump();
  }
}

// Output format and source given as parameters are ignored, the prompt goes
// nowhere, null values are dropped, every other parameter lands in cli_args.
TEST(SkillRequest, FromMcpParamsMovesExtraParametersIntoCliArgs) {
  const Json params = {
      {"skill", "plan"},
      {"stage", 2},
      {"prompt", "plan"},
      {"source", "cli"},
      {"output_format", "text"},
      {"iterations", 3},
      {"notes", nullptr},
      {"agent_capabilities", {{"sub_agents", true}, {"max_concurrent", 4}}},
      {"cli_args", {{"nested", 1}}},
  };
  // A parameter that is itself called cli_args gets no special treatment: it is not merged but
  // becomes one more key inside cli_args.
  const SkillRequest request = SkillRequest::from_mcp_params(params);
  EXPECT_TRUE(request.is_mcp());
  EXPECT_FALSE(request.is_cli());
  // The extra parameters keep the order they came in: iterations stands before agent_capabilities,
  // which sorting by name would turn round.
  EXPECT_EQ(util::to_json(request.to_dict()), R"({
  "skill": "plan",
  "stage": 2,
  "feature_dir": null,
  "user_input": null,
  "output_format": "json",
  "dry_run": false,
  "scope": null,
  "chunk": null,
  "source": "mcp",
  "cli_args": {
    "iterations": 3,
    "agent_capabilities": {
      "sub_agents": true,
      "max_concurrent": 4
    },
    "cli_args": {
      "nested": 1
    }
  }
})");
}

// Text fields take only texts; another value is dropped and stays out of cli_args.
TEST(SkillRequest, FromMcpParamsTextFields) {
  const SkillRequest texts = SkillRequest::from_mcp_params(
      params_with({{"feature_dir", "specs/002-y"}, {"user_input", ""}, {"scope", "A"}}));
  EXPECT_EQ(texts.feature_dir, "specs/002-y");
  // An empty text is a given value and differs from a missing one.
  EXPECT_EQ(texts.user_input, "");
  EXPECT_EQ(texts.scope, "A");

  // Wrong types are dropped here without an error, unlike skill, stage and chunk, where they end
  // the call.
  const SkillRequest others = SkillRequest::from_mcp_params(
      params_with({{"feature_dir", 7}, {"user_input", Json::array()}, {"scope", false}}));
  EXPECT_FALSE(others.feature_dir.has_value());
  EXPECT_FALSE(others.user_input.has_value());
  EXPECT_FALSE(others.scope.has_value());
  EXPECT_EQ(others.cli_args, Json::object());
}

TEST(SkillRequest, FromMcpParamsDryRunIsItsTruthValue) {
  const struct {
    // Any JSON value is accepted and judged by whether it is empty or zero. So the text false is
    // true because it has characters, and a list that holds 0 is true because it has an element.
    Json value;
    bool dry_run;
  } cases[] = {
      {"false", true}, {true, true},     {1, true},       {Json::array({0}), true}, {false, false},
      {0, false},      {0.0, false},     {nullptr, false}, {"", false},             {Json::object(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SkillRequest::from_mcp_params(params_with({{"dry_run", c.value}})).dry_run, c.dry_run)
        << c.value.dump();
  }
  // Without the parameter the result is the same as for null.
  EXPECT_FALSE(SkillRequest::from_mcp_params(params_with(Json::object())).dry_run);
}

TEST(SkillRequest, ToDictWritesAllTenKeysWithNulls) {
  // Fields without a value are written as null and not left out, so a reader finds the same keys
  // in every request. This differs from cli_args, where null entries disappear.
  EXPECT_EQ(util::to_json(SkillRequest::from_cli_args({.skill = "plan", .stage = 1}).to_dict()), R"({
  "skill": "plan",
  "stage": 1,
  "feature_dir": null,
  "user_input": null,
  "output_format": "json",
  "dry_run": false,
  "scope": null,
  "chunk": null,
  "source": "cli",
  "cli_args": {}
})");
}

}  // namespace
}  // namespace quenz_brolt::core::answer
