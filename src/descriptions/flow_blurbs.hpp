// What each built-in workflow is for: the guidance the tool server lists for
// agents. The records are constants of the program image; nothing is built
// at start-up.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenz_brolt::descriptions {

// One workflow's description. Immutable; the texts must outlive the record
// (the table holds string literals).
struct WorkflowDescription {
  const std::string_view short_;
  const std::string_view why;
  const std::string_view when;
  const std::string_view category;  // "project-level", "feature-scoped", "flexible-quality"
  const std::optional<int> order = std::nullopt;  // step 1..10 of the recommended order
  const bool standalone = false;
  const std::optional<std::string_view> prerequisites = std::nullopt;
  const std::optional<std::string_view> outputs = std::nullopt;
  const std::optional<std::string_view> next_workflow = std::nullopt;

  // Guidance text: summary, blank line, CATEGORY, ORDER, WHY, WHEN,
  // PREREQUISITES, OUTPUTS, NEXT; empty optional fields and order 0 are left out.
  std::string full() const;

  // {"short", "category", "standalone", "why", "when"[, "order"][, "prerequisites"]
  //  [, "outputs"][, "next_workflow"]}; optional keys only when present.
  nlohmann::ordered_json to_dict() const;
};

struct WorkflowBlurb {
  std::string_view id;
  const WorkflowDescription& description;
};

// The 15 described workflows, in their fixed order ("rapid" has no entry).
std::span<const WorkflowBlurb> FLOW_BLURBS();

// The description stored under exactly this id, or nullptr.
const WorkflowDescription* get_workflow_description(std::string_view workflow_name);

extern const WorkflowDescription SPECIFY;
extern const WorkflowDescription SURVEY_DRIVER;
extern const WorkflowDescription CONSTITUTION;
extern const WorkflowDescription WIKIFORGE;
extern const WorkflowDescription RULEBOOK_FLOW;
extern const WorkflowDescription UNDERSTAND;
extern const WorkflowDescription CLARIFY;
extern const WorkflowDescription PLAN;
extern const WorkflowDescription TASKS;
extern const WorkflowDescription IMPLEMENT;
extern const WorkflowDescription CHECKLIST;
extern const WorkflowDescription ANALYZE;
extern const WorkflowDescription REVIEW;
extern const WorkflowDescription TESTS;
extern const WorkflowDescription SYNC_DOCS;

}  // namespace quenz_brolt::descriptions
