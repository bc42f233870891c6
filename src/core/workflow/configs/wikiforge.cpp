/*
 * Builds the sixteen-stage "wikiforge" workflow as one shared, read-only WorkflowConfig. stage()
 * and hints() shorten the table in build(), which describes two orders at once: a linear chain
 * through the "default" transitions and a dependency graph through depends_on. The priorities cut
 * the chain into runs of 7, 12 or 16 stages. The WorkflowConfig constructor checks both orders, so
 * an unknown id or a dependency cycle throws on first use.
 */
#include "core/workflow/configs/wikiforge.hpp"

#include <optional>
#include <string>

namespace quenz_brolt::core::workflow::configs {

namespace {

using Ids = std::vector<std::string>;
// Converts to an empty value of whichever optional parameter it is passed for: next stage, group,
// dependencies or swarm.
constexpr auto NONE = std::nullopt;

// Makes one table row into a checked stage. The id doubles as the fragment name. The arguments
// next and terminal are independent, because a stage may end a shorter run and still name the
// stage that a longer run continues with.
StageDefinition stage(int num, const std::string& id, std::string title, std::string priority,
                      std::optional<std::string> next, bool terminal, std::optional<std::string> group,
                      std::optional<Ids> depends_on, std::optional<SwarmConfig> swarm = NONE) {
  StageFields fields{.id = id,
                     .stage_num = num,
                     .fragment = id,
                     .title = std::move(title),
                     .is_terminal = terminal,
                     .priority = std::move(priority),
                     .parallel_group = std::move(group),
                     .depends_on = std::move(depends_on),
                     .swarm = std::move(swarm)};
  // Without a next stage the transition table stays empty, and both next-state queries answer
  // none.
  if (next) fields.next_states = {{"default", *next}};
  return StageDefinition(std::move(fields));
}

// Hints that keep the default of 10 agents.
SwarmConfig hints(std::string tier, std::string description) {
  // Fan-out and merge are fixed here, so callers choose the tier and the description; an unknown
  // tier throws.
  return SwarmConfig({.tier = std::move(tier),
                      .fan_out_by = "per_file",
                      .merge_strategy = "collect",
                      .description = std::move(description)});
}

WorkflowConfig build() {
  std::vector<StageDefinition> s;
  // P1: the core wiki.
  s.push_back(stage(1, "01-check-vektan", "Check quenz-vektan", "P1", "02-business-context", false, NONE, NONE));
  // No dependencies are given here, unlike stage 3, which waits for this one.
  // get_executable_stages() leaves out stages without depends_on, so this stage is reached through
  // the transition from stage 1.
  s.push_back(stage(2, "02-business-context", "Business Context Discovery", "P1", "03-quickstart", false, NONE, NONE));
  s.push_back(stage(3, "03-quickstart", "Quick Start Guide", "P1", "04-overview", false, "p1-independent",
                    Ids{"02-business-context"}));
  s.push_back(stage(4, "04-overview", "Codebase Overview", "P1", "05-diagrams", false, "p1-independent",
                    Ids{"03-quickstart"}));
  s.push_back(stage(5, "05-diagrams", "Visual Diagrams", "P1", "06-flows", false, NONE, Ids{"04-overview"}));
  s.push_back(stage(6, "06-flows", "Flow Documentation", "P1", "07-components", false, NONE, Ids{"05-diagrams"},
                    hints("fast", "Document a single application flow")));
  // Terminal, yet with a next stage: get_next_state() answers none, which ends a P1 run, while
  // next_state_beyond_end() answers "08-api" for a longer one.
  s.push_back(stage(7, "07-components", "Component Documentation", "P1", "08-api", true, NONE, Ids{"06-flows"},
                    hints("fast", "Document a single codebase component")));
  // P2: the extended wiki.
  s.push_back(stage(8, "08-api", "API Documentation", "P2", "09-models", false, "p2-docs", Ids{"07-components"}));
  // Stages 8 to 11 depend on 07-components alone, so once it is completed all four become
  // executable together, although the transitions still list them one after another.
  s.push_back(stage(9, "09-models", "Data Models", "P2", "10-config", false, "p2-docs", Ids{"07-components"}));
  s.push_back(stage(10, "10-config", "Configuration Guide", "P2", "11-dependencies", false, "p2-docs",
                    Ids{"07-components"}));
  s.push_back(stage(11, "11-dependencies", "Dependency Documentation", "P2", "12-decisions", false, "p2-docs",
                    Ids{"07-components"}));
  // Ends a P2 run in the same way as stage 7 ends a P1 run; "13-errors" is the continuation for
  // P3.
  s.push_back(stage(12, "12-decisions", "Design Decisions", "P2", "13-errors", true, "p2-docs",
                    Ids{"11-dependencies"}));
  // P3: the advanced wiki.
  s.push_back(stage(13, "13-errors", "Error Handling Patterns", "P3", "14-examples", false, "p3-docs",
                    Ids{"08-api", "09-models", "10-config", "11-dependencies", "12-decisions"}));
  s.push_back(stage(14, "14-examples", "Usage Examples", "P3", "15-enrichment", false, "p3-docs", Ids{"13-errors"}));
  // Needs both stages 13 and 14. Stage 14 itself depends on 13, so in practice completing 14 is
  // what releases this one.
  s.push_back(stage(15, "15-enrichment", "Documentation Enrichment", "P3", "16-summary", false, NONE,
                    Ids{"13-errors", "14-examples"},
                    hints("balanced", "Verify and enrich a single wiki document against source code")));
  // The last stage of the longest run: it has no next stage, so even next_state_beyond_end()
  // answers none.
  s.push_back(stage(16, "16-summary", "Summary", "P3", NONE, true, NONE, NONE));
  return WorkflowConfig("wikiforge", "01-check-vektan", std::move(s),
                        "Generate AI-powered codebase documentation via quenz-vektan MCP");
}

}  // namespace

const WorkflowConfig& WIKIFORGE_WORKFLOW() {
  static const WorkflowConfig workflow = build();
  return workflow;
}

}  // namespace quenz_brolt::core::workflow::configs
