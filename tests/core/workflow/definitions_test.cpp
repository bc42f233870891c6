/*
 * Pins down the rules of swarm settings, stages, guards and whole workflows. Bad values are
 * refused at construction: a swarm or stage checks its own fields, and a workflow then checks the
 * references between its stages. The later tests take objects that passed and check how they
 * answer by scope, context, priority, group and completed set. Small factories supply filler
 * values, so that a case shows just the fields it is about.
 */
#include "core/workflow/definitions.hpp"

#include "util/errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quenz_brolt::core::workflow {
namespace {

using Ids = std::vector<std::string>;

// The id doubles as fragment and title, and the number is fixed at 1, which works because stage
// numbers may repeat. Without a third argument the stage has no dependency list, as opposed to an
// empty one.
StageDefinition stage(const std::string& id, Transitions next = {}, std::optional<Ids> depends_on = std::nullopt) {
  return StageDefinition({.id = id,
                          .stage_num = 1,
                          .fragment = id,
                          .title = id,
                          .next_states = std::move(next),
                          .depends_on = std::move(depends_on)});
}

// The initial stage defaults to "a", so a list without a stage "a" needs its own second argument.
WorkflowConfig workflow(std::vector<StageDefinition> stages, std::string initial = "a") {
  return WorkflowConfig("w", std::move(initial), std::move(stages));
}

// The construction is wrapped in a function so that it throws inside the try block of the loop,
// not while the table itself is being built.
struct RejectCase {
  const char* label;
  std::function<void()> build;
  const char* message;
};

TEST(Definitions, EachRuleRejectsWithItsMessage) {
  // Rows with two faults fix the order of the checks. With tier "slow" and 0 agents the message is
  // about the tier; a repeated id is reported before an unknown initial stage, and an unknown
  // dependency before a cycle. In the chain a to b to c to b, the search starting at a runs into
  // the loop first, so the message names a although a is not part of the loop.
  const RejectCase cases[] = {
      {"tier is case-sensitive", [] { SwarmConfig({.tier = "Fast"}); },
       "Invalid tier 'Fast', must be one of ('fast', 'balanced', 'powerful')"},
      {"fan-out", [] { SwarmConfig({.fan_out_by = "per_line"}); },
       "Invalid fan_out_by 'per_line', must be one of ('per_file', 'per_module', 'per_concern', 'per_chunk')"},
      {"merge", [] { SwarmConfig({.merge_strategy = "merge"}); },
       "Invalid merge_strategy 'merge', must be one of ('collect', 'aggregate', 'reduce')"},
      {"no agents", [] { SwarmConfig({.max_agents = 0}); }, "max_agents must be >= 1, got 0"},
      {"negative agents", [] { SwarmConfig({.max_agents = -3}); }, "max_agents must be >= 1, got -3"},
      {"tier is tested before max_agents", [] { SwarmConfig({.tier = "slow", .max_agents = 0}); },
       "Invalid tier 'slow', must be one of ('fast', 'balanced', 'powerful')"},
      {"priority is case-sensitive",
       [] { StageDefinition({.id = "03-x", .stage_num = 3, .fragment = "03-x", .title = "X", .priority = "p1"}); },
       "Invalid priority 'p1' for stage '03-x', must be one of ('P1', 'P2', 'P3')"},
      {"no stages", [] { workflow({}, "nowhere"); }, "Workflow 'w' must have at least one stage"},
      {"duplicate id before unknown initial stage", [] { workflow({stage("a"), stage("b"), stage("b")}, "zz"); },
       "Duplicate stage ID 'b' in workflow 'w'"},
      {"unknown initial stage", [] { workflow({stage("a")}, "zz"); }, "Initial stage 'zz' not found in stages"},
      {"unknown transition, first in list order",
       [] { workflow({stage("a", {{"default", "b"}, {"scope_B", "x"}}), stage("b", {{"default", "y"}})}); },
       "Stage 'a' has transition to unknown stage 'x'"},
      {"terminal stages are tested too",
       [] {
         // get_next_state ignores the transitions of a terminal stage, but get_all_transitions
         // still lists them, so their targets must exist too.
         workflow({StageDefinition(
             {.id = "a", .stage_num = 1, .fragment = "a", .title = "A", .next_states = {{"default", "gone"}},
              .is_terminal = true})});
       },
       "Stage 'a' has transition to unknown stage 'gone'"},
      {"unknown dependency", [] { workflow({stage("a", {}, Ids{"b"}), stage("b", {}, Ids{"c"})}); },
       "Stage 'b' depends_on unknown stage 'c'"},
      {"a stage depending on itself", [] { workflow({stage("a"), stage("b", {}, Ids{"b"})}); },
       "Cycle detected in depends_on graph involving stage 'b'"},
      {"the first stage whose search reaches a cycle is named",
       [] { workflow({stage("a", {}, Ids{"b"}), stage("b", {}, Ids{"c"}), stage("c", {}, Ids{"b"})}); },
       "Cycle detected in depends_on graph involving stage 'a'"},
      {"every reference is tested before the cycle search",
       [] { workflow({stage("a", {}, Ids{"a"}), stage("b", {}, Ids{"missing"})}); },
       "Stage 'b' depends_on unknown stage 'missing'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      c.build();
      // Reached when nothing was thrown; without it an accepted bad value would pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const util::InvalidValueError& e) {
      // The whole text is compared, so the quotes, the wording and the order of the permitted
      // values are part of what callers can rely on.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Definitions, AcceptsWhatNoRuleForbids) {
  // Fixes the defaults that designated initializers elsewhere rely on: {.max_agents = 1} leaves
  // the tier at "fast", for example.
  const SwarmConfig defaults;
  EXPECT_EQ(defaults.tier, "fast");
  EXPECT_EQ(defaults.max_agents, 10);
  EXPECT_EQ(defaults.fan_out_by, "per_file");
  EXPECT_EQ(defaults.merge_strategy, "collect");
  EXPECT_EQ(defaults.description, "");
  // 1 is the lowest accepted count; 0 is refused in the test above.
  EXPECT_NO_THROW(SwarmConfig({.max_agents = 1}));
  EXPECT_NO_THROW(SwarmConfig({"powerful", 1000, "per_chunk", "reduce", ""}));

  // Any transition key, repeated stage numbers, an empty dependency list and a
  // diamond of dependencies (a stage reached twice is no cycle).
  std::vector<StageDefinition> stages;
  // Stage a names b and c before they appear in the list, so dependencies must be looked up in the
  // complete list and not among the earlier stages.
  stages.push_back(stage("a", {{"next", "b"}}, Ids{"b", "c"}));
  stages.push_back(stage("b", {}, Ids{"d"}));
  stages.push_back(stage("c", {}, Ids{"d"}));
  stages.push_back(stage("d", {}, Ids{}));
  EXPECT_NO_THROW(workflow(std::move(stages)));
}

TEST(Definitions, RepeatedTransitionKeyKeepsItsPlaceAndTakesTheLastValue) {
  // Traced: "x" takes the first place, "y" the second, then "z" replaces "x" in the first place.
  // The result has two entries, so a lookup by key finds a single value.
  const StageDefinition s = stage("a", {{"default", "x"}, {"scope_B", "y"}, {"default", "z"}});
  EXPECT_EQ(s.next_states, (Transitions{{"default", "z"}, {"scope_B", "y"}}));
}

TEST(Definitions, GuardValidateNeverThrows) {
  // The check and the message vary between cases; the name, type and recovery command play no part
  // in the result and stay fixed.
  auto guard = [](GuardCheck check, std::string message) {
    return Guard{"g", std::move(check), "Type", std::move(message), "fix"};
  };
  struct Case {
    const char* label;
    Guard guard;
    bool passed;
    std::optional<std::string> message;
  };
  // A passing check gives no message, a failing one gives the guard's own. When the check throws,
  // the guard's "m" is replaced by a prefix plus the exception text. The thrown 42 has no text to
  // read, hence "unknown error". Callers can therefore treat a throw as a plain failure.
  const Case cases[] = {
      {"holds", guard([](const Json&) { return true; }, "m"), true, std::nullopt},
      {"fails", guard([](const Json&) { return false; }, "the message"), false, "the message"},
      {"fails with an empty message", guard([](const Json&) { return false; }, ""), false, ""},
      {"throws", guard([](const Json&) -> bool { throw std::runtime_error("boom"); }, "m"), false,
       "Guard check failed: boom"},
      {"throws a non-standard error", guard([](const Json&) -> bool { throw 42; }, "m"), false,
       "Guard check failed: unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const GuardResult result = c.guard.validate(Json::object());
    EXPECT_EQ(result.passed, c.passed);
    // Compares optionals, so an empty message from a failed guard is distinct from having no
    // message.
    EXPECT_EQ(result.message, c.message);
  }
}

// A non-empty scope map decides alone and the plain chunks are ignored. Scope "B" takes the B
// entry and falls back to A; other scopes take A, with no fallback to B. An empty or absent scope
// map leaves the choice to the plain chunks.
TEST(Definitions, ChunksByScope) {
  const ChunkMap plain{{1, "c1"}};
  const ChunkMap a{{1, "a1"}, {2, "a2"}};
  const ChunkMap b{{1, "b1"}};
  auto chunked = [](std::optional<ChunkMap> chunks, std::optional<std::map<std::string, ChunkMap>> scoped) {
    return StageDefinition({.id = "s", .stage_num = 1, .fragment = "s", .title = "S", .chunks = std::move(chunks),
                            .chunk_scope_map = std::move(scoped)});
  };
  struct Case {
    const char* label;
    StageDefinition stage;
    const char* scope;
    // Kept apart from the expected chunks because the two can disagree: a stage with an empty
    // scope map counts as chunked, yet get_chunks returns null.
    bool chunked;
    std::optional<ChunkMap> expected;
  };
  const Case cases[] = {
      {"no chunks", chunked(std::nullopt, std::nullopt), "A", false, std::nullopt},
      {"plain chunks", chunked(plain, std::nullopt), "B", true, plain},
      {"an empty scope map is chunked but has no chunks", chunked(std::nullopt, std::map<std::string, ChunkMap>{}),
       "A", true, std::nullopt},
      {"an empty scope map falls through to chunks", chunked(plain, std::map<std::string, ChunkMap>{}), "B", true,
       plain},
      {"scope B", chunked(plain, std::map<std::string, ChunkMap>{{"A", a}, {"B", b}}), "B", true, b},
      {"only A, asked for B", chunked(std::nullopt, std::map<std::string, ChunkMap>{{"A", a}}), "B", true, a},
      {"lower-case b counts as A", chunked(std::nullopt, std::map<std::string, ChunkMap>{{"A", a}, {"B", b}}), "b",
       true, a},
      {"empty scope counts as A", chunked(std::nullopt, std::map<std::string, ChunkMap>{{"A", a}, {"B", b}}), "",
       true, a},
      {"only B, asked for A: a non-empty scope map wins over chunks",
       chunked(plain, std::map<std::string, ChunkMap>{{"B", b}}), "A", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.stage.is_chunked(), c.chunked);
    const ChunkMap* got = c.stage.get_chunks(c.scope);
    // Both sides must agree before the pointer and the optional are dereferenced below.
    ASSERT_EQ(got != nullptr, c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

// The scope is B for exactly the text "B" and A otherwise. The matching scope key is tried first,
// then "default", and failing both there is no next stage. Unlike chunks, a B scope does not fall
// back to the A entry: with scope_A alone, B gives nothing. A terminal stage gives nothing even
// with a usable default.
TEST(Definitions, NextStateByScope) {
  const Transitions both{{"scope_A", "ta"}, {"scope_B", "tb"}};
  struct Case {
    const char* label;
    Transitions next;
    bool terminal;
    Json context;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no scope is A", both, false, Json::object(), "ta"},
      {"empty scope is A", both, false, {{"scope", ""}}, "ta"},
      {"other scope is A", both, false, {{"scope", "C"}}, "ta"},
      {"lower-case b is A", both, false, {{"scope", "b"}}, "ta"},
      {"a scope that is no text is A", both, false, {{"scope", 2}}, "ta"},
      {"scope B", both, false, {{"scope", "B"}}, "tb"},
      {"only scope_A under B", {{"scope_A", "ta"}}, false, {{"scope", "B"}}, std::nullopt},
      {"default when the scope key is missing", {{"default", "td"}, {"scope_B", "tb"}}, false, {{"scope", "A"}},
       "td"},
      {"scope key wins over default", {{"default", "td"}, {"scope_B", "tb"}}, false, {{"scope", "B"}}, "tb"},
      {"a terminal stage has no next state", {{"default", "td"}}, true, Json::object(), std::nullopt},
      {"an empty table has no next state", {}, false, Json::object(), std::nullopt},
      {"a context that is no mapping", {{"default", "td"}}, false, Json(), "td"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const StageDefinition s(
        {.id = "s", .stage_num = 1, .fragment = "s", .title = "S", .next_states = c.next, .is_terminal = c.terminal});
    EXPECT_EQ(s.get_next_state(c.context), c.expected);
  }
}

TEST(Definitions, ValidateGuardsRunsEveryGuardInOrder) {
  // Shared through a pointer because the guards are copied into the stage; a plain counter
  // captured by value would be counted separately in the copies.
  auto calls = std::make_shared<int>(0);
  auto guard = [calls](std::string name, bool passes) {
    return Guard{name, [calls, passes](const Json&) { ++*calls; return passes; }, "T", name + " failed", "fix"};
  };
  const StageDefinition s({.id = "s",
                           .stage_num = 1,
                           .fragment = "s",
                           .title = "S",
                           .guards = {guard("first", false), guard("second", true), guard("third", false)}});
  const auto failures = s.validate_guards(Json::object());
  // Three calls prove that the failure of the first guard does not stop the later ones.
  EXPECT_EQ(*calls, 3);
  // Stops before failures[1] is read if fewer than two failures came back.
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].guard.name, "first");
  EXPECT_EQ(failures[0].message, "first failed");
  EXPECT_EQ(failures[1].guard.name, "third");
  EXPECT_TRUE(stage("plain").validate_guards(Json::object()).empty());
}

// Reduces stage pointers to ids, so that query results compare as plain lists in the order
// returned.
std::vector<std::string> ids(const std::vector<const StageDefinition*>& stages) {
  std::vector<std::string> out;
  for (const auto* s : stages) out.push_back(s->id);
  return out;
}

TEST(Definitions, WorkflowQueries) {
  // Unlike stage(), this sets the number freely, so the list order and the number order can be
  // made to differ.
  auto numbered = [](const std::string& id, int num, std::string priority, std::optional<std::string> group,
                     Transitions next, std::optional<Ids> deps, bool terminal = false) {
    return StageDefinition({.id = id,
                            .stage_num = num,
                            .fragment = id,
                            .title = id,
                            .next_states = std::move(next),
                            .is_terminal = terminal,
                            .priority = std::move(priority),
                            .parallel_group = std::move(group),
                            .depends_on = std::move(deps)});
  };
  std::vector<StageDefinition> stages;
  // The default and scope_A targets are both b, to show below that a target is listed once. The
  // empty dependency list makes a ready from the start.
  stages.push_back(numbered("a", 2, "P1", std::nullopt, {{"default", "b"}, {"scope_A", "b"}, {"scope_B", "c"}},
                            Ids{}));
  stages.push_back(numbered("b", 1, "P2", "g", {{"default", "c"}}, Ids{"a"}));
  stages.push_back(numbered("c", 1, "P3", "g", {{"default", "a"}}, std::nullopt, true));
  stages.push_back(numbered("d", 3, "P1", std::nullopt, {}, Ids{"a", "b"}));
  const WorkflowConfig wf("w", "a", std::move(stages), "desc");

  EXPECT_EQ(wf.total_stages(), 4u);
  EXPECT_EQ(wf.get_stage("c")->stage_num, 1);
  EXPECT_EQ(wf.get_stage("zz"), nullptr);
  EXPECT_EQ(wf.get_stage_by_num(1)->id, "b");  // the earlier of two
  EXPECT_EQ(wf.get_stage_by_num(9), nullptr);
  // Sorted by number, with ties left in list order: b and c share 1, a has 2 and d has 3.
  EXPECT_EQ(wf.get_stage_order(), (Ids{"b", "c", "a", "d"}));
  EXPECT_EQ(ids(wf.terminal_stages()), Ids{"c"});

  const auto transitions = wf.get_all_transitions();
  ASSERT_EQ(transitions.size(), 4u);
  // Three transitions shrink to two targets, in the order they first appear.
  EXPECT_EQ(transitions[0], (std::pair<std::string, Ids>{"a", {"b", "c"}}));
  EXPECT_EQ(transitions[2], (std::pair<std::string, Ids>{"c", {"a"}}));  // terminal, still listed
  EXPECT_EQ(transitions[3], (std::pair<std::string, Ids>{"d", {}}));

  struct PriorityCase {
    const char* level;
    Ids expected;
  };
  // A level includes the ones above it, in list order: P2 adds b to the P1 stages a and d. The
  // query takes "p2" as "P2", although the stage constructor refuses lower case. An unknown or
  // empty level gives the full list.
  for (const auto& c : {PriorityCase{"P1", {"a", "d"}}, PriorityCase{"p2", {"a", "b", "d"}},
                        PriorityCase{"P2", {"a", "b", "d"}}, PriorityCase{"P3", {"a", "b", "c", "d"}},
                        PriorityCase{"P4", {"a", "b", "c", "d"}}, PriorityCase{"", {"a", "b", "c", "d"}}}) {
    EXPECT_EQ(ids(wf.get_stages_by_priority(c.level)), c.expected) << c.level;
  }

  EXPECT_EQ(ids(wf.get_parallel_group("g")), (Ids{"b", "c"}));
  // Group names are matched by exact case, unlike priority levels.
  EXPECT_TRUE(wf.get_parallel_group("G").empty());

  struct ReadyCase {
    std::set<std::string> completed;
    Ids expected;
  };
  // A stage is ready when its listed dependencies are completed and it is not completed itself.
  // With nothing done just a qualifies, since its list is empty. After a comes b, while d still
  // waits for b. Stage c has no list, so it is not offered at any step.
  for (const auto& c : {ReadyCase{{}, {"a"}}, ReadyCase{{"a"}, {"b"}}, ReadyCase{{"a", "b"}, {"d"}},
                        ReadyCase{{"a", "b", "c", "d"}, {}}}) {
    EXPECT_EQ(ids(wf.get_executable_stages(c.completed)), c.expected);
  }
}

TEST(Definitions, CopiesLookUpTheirOwnStages) {
  // Held in an optional so that the original can be destroyed while the copy lives on.
  std::optional<WorkflowConfig> original(std::in_place, "w", "a",
                                         std::vector<StageDefinition>{stage("a", {{"default", "b"}}), stage("b")});
  const WorkflowConfig copy = *original;
  // If the copy's lookup still pointed at the original's stages, the next call would reach into
  // destroyed memory.
  original.reset();
  const StageDefinition* b = copy.get_stage("b");
  ASSERT_NE(b, nullptr);
  // An equal id would not be enough here: the address shows that the result belongs to the copy's
  // own list.
  EXPECT_EQ(b, &copy.stages()[1]);
  EXPECT_EQ(b->id, "b");
}

}  // namespace
}  // namespace quenz_brolt::core::workflow
