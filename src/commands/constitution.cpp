/*
 * Runs one stage of the constitution prompt per call and tells the user which command comes next.
 * run_constitution stops early when the project's constitution is complete; otherwise it picks the
 * stage's prompt fragment, fills a context and emits the rendered text. Stage 2 alone takes in
 * principles, from the caller or from the built-in tables. The functions in detail format those
 * tables for console and prompt and find the title. No progress is kept here between calls: the
 * caller names the stage each time.
 */
#include "commands/constitution.hpp"

#include "core/answer/emit.hpp"
#include "core/assets/headblock.hpp"
#include "core/assets/prompts.hpp"
#include "core/store/state.hpp"
#include "util/console.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

namespace quenz_brolt::commands::constitution {

namespace {

namespace fs = std::filesystem;

// The name under which the prompt fragments are looked up; it also appears in their error messages
// as literal text.
constexpr const char* WORKFLOW = "constitution";
constexpr const char* RESTART = "quenz-brolt constitution --stage=1";

// display_defaults prints names and texts as markup without escaping, so a bracketed word added to
// these tables could be read as a style tag.
constexpr Principle ENGINEERING[] = {
    {"Good Engineering", "MUST follow established software engineering principles (SOLID, DRY, separation of concerns)"},
    {"Lean & Simple",
     "MUST keep solutions lean and justify complexity - every design decision MUST have a clear value proposition; "
     "avoid over-engineering, unnecessary abstractions, or premature optimization"},
    {"Minimal Dependencies",
     "MUST minimize external dependencies - use standard libraries first, evaluate necessity before adding packages"},
    {"Quality Attributes", "MUST design for maintainability, modifiability, extensibility, debuggability, and traceability"},
};
constexpr Principle CODE_QUALITY[] = {
    {"Readability First", "MUST prioritize code readability over cleverness - clear is better than concise"},
    {"Composition Over Inheritance", "SHOULD prefer composition patterns over deep inheritance hierarchies"},
    {"Code Reuse", "MUST check for existing methods before creating duplicates - refactor to enable reuse when needed"},
};
constexpr Principle DOCUMENTATION[] = {
    {"Self-Documenting Code", "MUST write code that explains itself through naming and structure"},
    {"Intent Documentation", "MUST document WHY (intent/rationale), not WHAT (implementation details)"},
    {"Selective Comments",
     "MUST document classes, important methods, and complex logic - MUST NOT document entities, DTOs, or trivial code"},
};
constexpr Principle TESTING[] = {
    {"Test Behavior", "MUST write tests that verify behavior, not implementation details"},
    {"Edge Case Coverage",
     "MUST consider all edge cases when writing tests, implementing features, or fixing bugs - test boundaries, null "
     "values, empty collections, and error conditions"},
    {"Explicit Error Handling", "MUST handle errors explicitly - no silent failures or swallowed exceptions"},
};
constexpr Principle BUILD_QUALITY[] = {
    {"Zero Warnings",
     "MUST resolve all build errors and warnings before commit - solutions should be free from compiler/linter warnings"},
    {"Warning-Free Code Generation",
     "MUST generate warning-free code from the start - anticipate and avoid patterns that cause warnings to minimize "
     "fix iterations"},
};
constexpr Principle VERSIONING[] = {
    {"LTS Versions",
     "SHOULD default to latest LTS (Long-Term Support) versions for languages and frameworks when not specified"},
};
// The order here is the order in both the console list and the prompt.
constexpr PrincipleCategory CATEGORIES[] = {
    {"Engineering Principles", ENGINEERING}, {"Code Quality", CODE_QUALITY}, {"Documentation", DOCUMENTATION},
    {"Testing & Quality", TESTING},          {"Build Quality", BUILD_QUALITY}, {"Versioning", VERSIONING},
};

// One list line of the prompt, for example "- Code Reuse: MUST check for existing methods ...".
std::string principle_line(const Principle& p) {
  return "- " + std::string(p.name) + ": " + std::string(p.text);
}

}  // namespace

// Returns a view of the static table, so it stays valid for the whole run and copies nothing.
std::span<const PrincipleCategory> DEFAULT_PRINCIPLES() { return CATEGORIES; }

bool run_constitution(const ConstitutionArgs& args, util::Console& console) {
  // An empty path counts as not given and falls back to the working folder.
  const bool given = args.path && !args.path->empty();
  const fs::path project = given ? fs::path(*args.path) : fs::current_path();

  // Comes before the stage is checked, so on a finished project even an invalid stage number
  // prints this message and returns true.
  if (const auto [complete, message] = core::store::check_constitution_complete(project); complete) {
    console.print("[yellow]" + util::escape_markup(message) + "[/yellow]");
    return true;
  }
  std::ostream& out = console.stream();
  const std::vector<std::string> order = core::assets::get_stage_order(WORKFLOW);
  // Must precede the range check, which would otherwise ask for a stage between 1 and 0.
  if (order.empty()) {
    core::answer::emit_error("No fragments found", "No prompt fragments found for constitution command", RESTART, {}, out);
    return false;
  }
  const long long total = static_cast<long long>(order.size());
  if (args.stage < 1 || args.stage > total) {
    core::answer::emit_error("Invalid stage", "Stage must be between 1 and " + std::to_string(total), RESTART, {}, out);
    return false;
  }
  // Stages count from 1 and the list from 0: stage 1 reads order[0]. The range check above keeps
  // the index in bounds.
  const std::string& fragment_id = order[static_cast<std::size_t>(args.stage - 1)];

  util::Json context = util::Json::object();
  context["stage"] = args.stage;
  context["total_stages"] = total;
  context["project_path"] = given ? *args.path : project.string();
  // These two start with neutral values, so the prompt finds both keys at every stage, not just at
  // stage 2.
  context["principles"] = "";
  context["source"] = "User input";
  if (args.stage == 2) {
    // Principles given as text win over --defaults; an empty text is passed over, so the defaults
    // can still apply. With neither, stage 2 goes on with empty principles and the source "User
    // input".
    if (args.principles && !args.principles->empty()) {
      context["principles"] = *args.principles;
      context["source"] = "User input (CLI)";
    } else if (args.defaults) {
      detail::display_defaults(console);
      console.print("[dim][i] Applied default constitution principles.[/dim]\n");
      context["principles"] = detail::format_principles_for_prompt(DEFAULT_PRINCIPLES());
      context["source"] = "Defaults (--defaults flag)";
    }
  }

  std::string fragment;
  // A missing fragment becomes a normal error answer; other exceptions pass through to the caller.
  try {
    fragment = core::assets::get_prompt_fragment(WORKFLOW, fragment_id);
  } catch (const util::NotFoundError&) {
    core::answer::emit_error("Fragment not found", "Prompt fragment not found: constitution/" + fragment_id, RESTART, {}, out);
    return false;
  }
  // The box shows the prompt, not the fragment's front matter.
  const std::string rendered = core::assets::render_prompt(core::assets::headblock_body(fragment), context);
  const std::string title = detail::extract_title(rendered, fragment_id);
  std::string next;
  // With three stages, stage 1 suggests stage 2 with its principles options, stage 2 suggests
  // --stage=3, and stage 3 reports the end. If there is just one stage, it goes straight to the
  // closing message.
  if (args.stage == 1 && total > 1) {
    next = "quenz-brolt constitution --stage=2 --defaults  # or --principles='...'";
  } else if (args.stage < total) {
    next = "quenz-brolt constitution --stage=" + std::to_string(args.stage + 1);
  } else {
    next = "Workflow complete - Run /quenz-brolt.specify next";
  }
  core::answer::emit_stage(args.stage, total, title, rendered, next, {}, core::answer::no_context(), out);
  return true;
}

namespace detail {

void display_defaults(util::Console& console) {
  console.print("\n[bold cyan]Default Constitution Principles:[/bold cyan]\n");
  for (const PrincipleCategory& category : DEFAULT_PRINCIPLES()) {
    console.print("  [bold yellow]" + std::string(category.name) + ":[/bold yellow]");
    for (const Principle& p : category.principles) {
      console.print("    [green][ok][/green] [bold]" + std::string(p.name) + "[/bold] - " + std::string(p.text));
    }
    console.print();
  }
}

// Each heading carries its own leading newline on top of the joining one, which leaves a blank
// line between categories. The result therefore also starts with a newline.
std::string format_principles_for_prompt(std::span<const PrincipleCategory> principles) {
  std::vector<std::string> lines;
  for (const PrincipleCategory& category : principles) {
    lines.push_back("\n" + std::string(category.name) + ":");
    for (const Principle& p : category.principles) lines.push_back(principle_line(p));
  }
  return util::join(lines, "\n");
}

// The flat form for a single group: the same lines, without headings or blank lines.
std::string format_principles_for_prompt(std::span<const Principle> principles) {
  std::vector<std::string> lines;
  for (const Principle& p : principles) lines.push_back(principle_line(p));
  return util::join(lines, "\n");
}

// Takes the first level-one heading of the rendered prompt, and otherwise makes a title from the
// fragment id.
std::string extract_title(std::string_view content, std::string_view fallback) {
  for (const std::string& line : util::py_splitlines(content)) {
    const std::string stripped = util::py_strip(line);
    // "## Part" does not match, as its second character is not a space. A heading without text
    // does not match either, because stripping has already removed the space after "#".
    if (util::starts_with(stripped, "# ")) return util::py_strip(std::string_view(stripped).substr(2));
  }
  const auto hyphen = fallback.find('-');
  if (hyphen == std::string_view::npos) return util::py_title(fallback);
  // Drops everything up to the first hyphen, such as a number prefix: "02-gather-input" becomes
  // "gather input" and then "Gather Input". An id without a hyphen is title-cased whole.
  return util::py_title(util::replace_all(fallback.substr(hyphen + 1), "-", " "));
}

}  // namespace detail

}  // namespace quenz_brolt::commands::constitution
