// What kind of work each workflow id does: one row per workflow, and the
// named sets the stage roads and the hooks test, all taken from it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quenz_brolt::core::workflow::configs {

enum class WorkflowKind { Feature, Wiki, Analysis, Stateless };

// Whether a stage of the workflow works on a feature folder.
enum class FeatureFolder { Required, Optional, None };

struct WorkflowKindRow {
  std::string_view id;
  WorkflowKind kind;
  FeatureFolder folder;
  bool runs_off_branch;  // the text road runs it when the branch has no feature folder
  bool sensed;           // its progress in a feature state is reported by the hooks
  bool branch_bound;     // tied to the feature of the branch (hooks)
  bool no_spec_plan;     // never needs a specification or plan (hooks)
};

// Feature workflows first, in the hooks' priority order.
inline constexpr std::array<WorkflowKindRow, 16> WORKFLOW_KINDS{{
    {"specify", WorkflowKind::Feature, FeatureFolder::Required, true, true, true, false},
    {"clarify", WorkflowKind::Feature, FeatureFolder::Required, false, true, true, false},
    {"plan", WorkflowKind::Feature, FeatureFolder::Required, false, true, true, false},
    {"tasks", WorkflowKind::Feature, FeatureFolder::Required, false, true, true, false},
    {"implement", WorkflowKind::Feature, FeatureFolder::Required, false, true, true, false},
    {"tests", WorkflowKind::Feature, FeatureFolder::Optional, true, true, true, false},
    {"review", WorkflowKind::Feature, FeatureFolder::Optional, true, true, true, false},
    {"checklist", WorkflowKind::Feature, FeatureFolder::Required, false, true, false, false},
    {"analyze", WorkflowKind::Feature, FeatureFolder::Required, false, true, false, false},
    {"sync-docs", WorkflowKind::Feature, FeatureFolder::Optional, true, false, false, false},
    {"wikiforge", WorkflowKind::Wiki, FeatureFolder::None, false, false, false, true},
    {"analyze-project", WorkflowKind::Analysis, FeatureFolder::None, false, false, false, true},
    {"constitution", WorkflowKind::Stateless, FeatureFolder::None, false, false, false, true},
    {"generate-guidelines", WorkflowKind::Stateless, FeatureFolder::None, false, false, false, false},
    {"rapid", WorkflowKind::Stateless, FeatureFolder::None, false, false, false, false},
    {"understand", WorkflowKind::Stateless, FeatureFolder::None, false, false, false, true},
}};

using RowTest = bool (*)(const WorkflowKindRow&);

template <RowTest Test>
consteval std::size_t count_where() {
  std::size_t n = 0;
  for (const WorkflowKindRow& row : WORKFLOW_KINDS) n += Test(row) ? 1 : 0;
  return n;
}

// The ids of the rows that pass, in table order.
template <RowTest Test>
consteval std::array<std::string_view, count_where<Test>()> ids_where() {
  std::array<std::string_view, count_where<Test>()> ids{};
  std::size_t i = 0;
  for (const WorkflowKindRow& row : WORKFLOW_KINDS) {
    if (Test(row)) ids[i++] = row.id;
  }
  return ids;
}

constexpr bool no_folder_row(const WorkflowKindRow& row) { return row.folder == FeatureFolder::None; }
constexpr bool optional_folder_row(const WorkflowKindRow& row) { return row.folder == FeatureFolder::Optional; }
constexpr bool stateless_row(const WorkflowKindRow& row) { return row.kind == WorkflowKind::Stateless; }
constexpr bool off_branch_row(const WorkflowKindRow& row) { return row.runs_off_branch; }
constexpr bool sensed_row(const WorkflowKindRow& row) { return row.sensed; }
constexpr bool branch_bound_row(const WorkflowKindRow& row) { return row.branch_bound; }
constexpr bool no_spec_plan_row(const WorkflowKindRow& row) { return row.no_spec_plan; }

// Workflows that work on the whole repository: no feature folder is looked for.
inline constexpr auto STANDALONE_COMMANDS = ids_where<no_folder_row>();
// Workflows that use a feature folder only when the request names one; their
// answers keep completion command and state update only when it exists.
inline constexpr auto FLEXIBLE_COMMANDS = ids_where<optional_folder_row>();
// Workflows whose answers never carry a completion command or a state update.
inline constexpr auto STATELESS_WORKFLOWS = ids_where<stateless_row>();
// Feature workflows that the text road still runs when the current branch
// has no feature folder.
inline constexpr auto BRANCH_AGNOSTIC_COMMANDS = ids_where<off_branch_row>();
// Feature workflows in priority order: of several in progress in one
// feature, the first listed is reported.
inline constexpr auto FEATURE_WORKFLOW_PROMPTS = ids_where<sensed_row>();
inline constexpr auto BRANCH_BOUND_WORKFLOWS = ids_where<branch_bound_row>();
inline constexpr auto NO_SPEC_PLAN_WORKFLOWS = ids_where<no_spec_plan_row>();

static_assert(STANDALONE_COMMANDS.size() == 6 && FLEXIBLE_COMMANDS.size() == 3 && STATELESS_WORKFLOWS.size() == 4 &&
              BRANCH_AGNOSTIC_COMMANDS.size() == 4 && FEATURE_WORKFLOW_PROMPTS.size() == 9 &&
              BRANCH_BOUND_WORKFLOWS.size() == 7 && NO_SPEC_PLAN_WORKFLOWS.size() == 4);

}  // namespace quenz_brolt::core::workflow::configs
