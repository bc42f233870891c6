// A prompt fragment with a front matter holding every section, shared by the
// front-matter tests and the parse benchmark.
#pragma once

#include <string_view>

namespace quenz_brolt::testing {

// The raw string opens right after its delimiter, so the text starts with the front matter's first
// --- and no blank line, and it ends with a newline after the last step. The fm delimiter lets
// quotes and brackets such as file_exists(spec) stand unescaped. Similar values come in different
// forms: stage is a bare 3 here but a quoted "4" under next, booleans appear as true, false, yes
// and no, and a step is text, a number or absent. One pre_validation entry holds only a severity.
// Quotes keep the leading zero of "03". Tidying these forms would change what a parser is given.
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

}  // namespace quenz_brolt::testing
