// Compares a built workflow table with its expected rows, field by field.
#pragma once

#include "core/workflow/definitions.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quenz_brolt::core::workflow::testing {

// The tests fill many rows by position, so the field order matters: {4, "04-complete", "Complete",
// std::nullopt, true} sets num to terminal and leaves the rest at their defaults. New fields
// belong at the end.
struct ExpectedStage {
  int num;
  std::string id;
  std::string title;
  std::optional<std::string> next{};  // the only "default" entry, or none
  bool terminal = false;
  std::vector<std::string> guards{};  // guard names, in order
  bool requires_folder = false;
  bool creates_folder = false;
  std::string priority = "P1";
  std::optional<std::string> group{};
  std::optional<std::vector<std::string>> depends_on{};
  std::optional<SwarmFields> swarm{};
};

// Rows are matched to the built stages by index, so they must follow the workflow's own list
// order.
struct ExpectedWorkflow {
  std::string name;
  std::string description;
  std::string initial_stage;
  std::vector<ExpectedStage> stages;
};

inline std::vector<std::string> ids_of(const std::vector<const StageDefinition*>& stages) {
  std::vector<std::string> out;
  for (const auto* s : stages) out.push_back(s->id);
  return out;
}

inline void expect_workflow(const WorkflowConfig& wf, const ExpectedWorkflow& expected) {
  EXPECT_EQ(wf.name(), expected.name);
  EXPECT_EQ(wf.description(), expected.description);
  EXPECT_EQ(wf.initial_stage(), expected.initial_stage);
  // Stops here on a mismatch, because the loops below index wf.stages() by the number of expected
  // rows.
  ASSERT_EQ(wf.total_stages(), expected.stages.size());
  for (std::size_t i = 0; i < expected.stages.size(); ++i) {
    const ExpectedStage& want = expected.stages[i];
    const StageDefinition& got = wf.stages()[i];
    SCOPED_TRACE(expected.name + " " + want.id);
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.stage_num, want.num);
    // The fragment has no field of its own in a row; it must equal the id.
    EXPECT_EQ(got.fragment, want.id);
    EXPECT_EQ(got.title, want.title);
    std::vector<std::string> guard_names;
    for (const Guard& g : got.guards) guard_names.push_back(g.name);
    EXPECT_EQ(guard_names, want.guards);
    // A row can express one "default" transition or an empty list. Scoped transitions would need a
    // wider row.
    Transitions want_next;
    if (want.next) want_next.emplace_back("default", *want.next);
    EXPECT_EQ(got.next_states, want_next);
    EXPECT_EQ(got.is_terminal, want.terminal);
    EXPECT_EQ(got.requires_folder, want.requires_folder);
    EXPECT_EQ(got.creates_folder, want.creates_folder);
    EXPECT_FALSE(got.chunks.has_value());
    EXPECT_FALSE(got.chunk_scope_map.has_value());
    EXPECT_EQ(got.priority, want.priority);
    EXPECT_EQ(got.parallel_group, want.group);
    EXPECT_EQ(got.depends_on, want.depends_on);
    // Must be an ASSERT, since the block below dereferences got.swarm whenever the row has one.
    ASSERT_EQ(got.swarm.has_value(), want.swarm.has_value());
    if (want.swarm) {
      EXPECT_EQ(got.swarm->tier, want.swarm->tier);
      EXPECT_EQ(got.swarm->max_agents, want.swarm->max_agents);
      EXPECT_EQ(got.swarm->fan_out_by, want.swarm->fan_out_by);
      EXPECT_EQ(got.swarm->merge_strategy, want.swarm->merge_strategy);
      EXPECT_EQ(got.swarm->description, want.swarm->description);
    }
    // Compares addresses, so the lookup must return the element held in the stage list, not an
    // equal copy. This needs distinct numbers, because a lookup by number returns the earlier of
    // two.
    EXPECT_EQ(wf.get_stage_by_num(want.num), &got);
    EXPECT_EQ(wf.get_stage(want.id), &got);
  }
  // Stages numbered 1.. in list order, the terminal ones as marked.
  std::vector<std::string> order, terminal;
  for (const auto& s : expected.stages) {
    order.push_back(s.id);
    if (s.terminal) terminal.push_back(s.id);
  }
  EXPECT_EQ(wf.get_stage_order(), order);
  EXPECT_EQ(ids_of(wf.terminal_stages()), terminal);

  // The queries as the readers meet them: the next stage whatever the scope,
  // the transition map, the cumulative priority levels and the groups.
  const auto transitions = wf.get_all_transitions();
  ASSERT_EQ(transitions.size(), expected.stages.size());
  // Index 0 stands for P1, 1 for P2 and 2 for P3.
  std::vector<std::string> up_to[3];
  for (std::size_t i = 0; i < expected.stages.size(); ++i) {
    const ExpectedStage& want = expected.stages[i];
    SCOPED_TRACE(expected.name + " " + want.id);
    const StageDefinition& got = wf.stages()[i];
    // Being terminal overrides a listed transition here, while the transition map checked below
    // still shows it.
    const auto next = want.terminal ? std::nullopt : want.next;
    for (const Json& context : {Json::object(), Json{{"scope", "A"}}, Json{{"scope", "B"}}}) {
      EXPECT_EQ(got.get_next_state(context), next);
    }
    EXPECT_EQ(transitions[i].first, want.id);
    EXPECT_EQ(transitions[i].second, want.next ? std::vector<std::string>{*want.next} : std::vector<std::string>{});
    // "P2" gives '2' - '1' = 1, so the id joins lists 1 and 2; a P1 stage starts at 0 and joins
    // all three.
    for (int level = want.priority[1] - '1'; level < 3; ++level) up_to[level].push_back(want.id);
    if (want.group) {
      std::vector<std::string> members;
      for (const auto& s : expected.stages) {
        if (s.group == want.group) members.push_back(s.id);
      }
      EXPECT_EQ(ids_of(wf.get_parallel_group(*want.group)), members);
    }
  }
  EXPECT_EQ(ids_of(wf.get_stages_by_priority("P1")), up_to[0]);
  EXPECT_EQ(ids_of(wf.get_stages_by_priority("P2")), up_to[1]);
  EXPECT_EQ(ids_of(wf.get_stages_by_priority("P3")), up_to[2]);
  // An unknown group gives an empty list, not an error.
  EXPECT_TRUE(wf.get_parallel_group("no-such-group").empty());
}

}  // namespace quenz_brolt::core::workflow::testing
