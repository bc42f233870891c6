// A prompt fragment with a front matter holding every section, shared by the
// front-matter tests and the benchmarks.
#pragma once

#include <string>
#include <string_view>

namespace quenz_brolt::testing {

// Supplies one prompt fragment as a compile-time view over a raw literal, and a longer one that
// typical_fragment() builds from it on first use. The opening marker stands directly after the
// raw-string delimiter, since a line break before it would leave the text without a recognised
// front matter. Quoting and wording carry the cases: stage is a number while stage_id is text,
// next.stage is text that normalises to 4, and requires is a bare text that becomes a list. One
// parser test compares the whole parsed record with a literal, so a change here needs the matching
// change there.
inline constexpr std::string_view PLAN_FRAGMENT = R"fm(---
title: Implementation Plan
stage: 3
stage_id: "03"
workflow: plan
estimated_tokens: 1800
version: 1.2
context:
  static:
    persona: senior software architect
    purpose: Turn the specification into a plan
  dynamic:
    - key: spec
      source: file
      path: specs/{feature}/spec.md
      default: ""
    - key: stage_state
      source: state
      state_key: stages.plan
  computed:
    - key: plan_path
      expression: feature_dir + '/plan.md'
pre_validation:
  - check: spec_exists
    condition: file_exists(spec)
    message: The specification is missing
    recovery: quenz-brolt specify --stage=1
  - severity: high
execution_flow:
  - step: Read the specification
    tool: Read
  - step: 2
    type: input_required
    name: ask_constraints
    prompt: Which constraints apply?
    blocking: true
    output_variable: constraints
  - type: decision
    condition: constraints == 'none'
guardrails:
  enforcement: strict
  allowed_tools: [Read, Write, quenz-vektan]
  forbidden_actions: [git push]
  file_restrictions:
    allowed_paths: [specs/]
    forbidden_paths: [src/]
  read_only: false
post_validation:
  - check: plan_written
    file: plan.md
    description: The plan exists
    severity: error
output:
  artifacts_expected: [plan.md]
  state_update:
    stages.plan: complete
  completion_command: quenz-brolt update-stage plan 03 --status=completed
next:
  stage: "4"
  stage_id: "04"
  command: quenz-brolt plan --stage=4
  is_terminal: no
  auto_continue: yes
tier:
  name: opus
  hint: deep reasoning
swarm:
  enabled: true
  fan_out_by: component
  merge_strategy: concat
  max_concurrency: 3
requires: specify
preamble: Plan the implementation of the feature.
---

# Plan

You are a careful planner.

## Steps
1. Read the specification.
2. Write plan.md.
)fm";

// A typical stage fragment of about 5 KB: PLAN_FRAGMENT with a longer
// Markdown body.
inline const std::string& typical_fragment() {
  // The lambda runs once, at the first call, and the language makes other threads wait until it is
  // done. Callers share a reference to this one string, which lives until static objects are
  // destroyed.
  static const std::string text = [] {
    // The view is copied into a std::string so that the literal can be appended. PLAN_FRAGMENT
    // ends in a line feed and the literal starts with one, which puts a blank line before the
    // added heading.
    std::string out = std::string(PLAN_FRAGMENT) + R"fm(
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
)fm";
    // Each round adds 95 bytes, its two line feeds included, so 17 rounds add 17 * 95 = 1615. With
    // a line feed at both ends, neighbouring paragraphs stay separated by a blank line.
    for (int i = 0; i < 17; ++i) {
      out += "\nAdditional guidance paragraph for the planner: keep each step small, testable and reversible.\n";
    }
    return out;
  }();
  return text;
}

}  // namespace quenz_brolt::testing
