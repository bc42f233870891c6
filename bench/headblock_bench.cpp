// Parsing one typical prompt fragment (about 5 KB: front matter with every
// section and a Markdown body).
#include "core/headblock.hpp"
#include "core/headblock_fixture.hpp"

#include <benchmark/benchmark.h>

#include <string_view>

namespace {

const std::string& fragment() {
  static const std::string text = std::string(quenz_brolt::testing::PLAN_FRAGMENT) + R"fm(
## Overview
This stage turns the approved specification into an implementation plan that the
following stages can execute without guessing. The plan names the components that
change, the order of the work, the tests that prove each step and the risks.

## Instructions
1. Read the specification and the clarifications recorded in the state file.
2. List every component the change touches, with its owner and its tests.
3. For each component, describe the change in two to five sentences.
4. Order the work so that every step leaves the build green.
5. Name the tests that prove each step; prefer existing suites.
6. Record open risks with a mitigation for each one.
7. Write the plan to plan.md in the feature folder.

## Plan layout
- Summary: one paragraph, at most 120 words.
- Components: a table with name, change, tests, risk.
- Steps: numbered, each with its test command.
- Risks: a list, each with likelihood, impact and mitigation.

## Quality bar
The plan is complete when a second engineer could execute it without asking a
question. Every step names a file or a module; every test names a command. Avoid
vague verbs such as "handle", "support" or "improve"; say what changes and how it
is checked. Keep the plan under 400 lines; split it when it grows beyond that.

## Notes
- Use {{feature_dir}} for paths inside the feature folder.
- When the specification is ambiguous, stop and ask instead of assuming.
- The plan must not change the specification; raise a clarification instead.
- Reference prior art in the repository where it exists, with file paths.
- Mark every step that needs a migration, and describe the rollback.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.

Additional guidance paragraph for the planner: keep each step small, testable and reversible.
)fm";
  return text;
}

void BM_ParseHeadblock(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = quenz_brolt::core::parse_headblock(fragment());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fragment().size()));
}
BENCHMARK(BM_ParseHeadblock);

}  // namespace
