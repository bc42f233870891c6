/*
 * Binds three project commands to their CLI11 sub-commands. Options are parsed into a heap object;
 * the callback then copies them into the operation's own argument type, runs it on the standard
 * consoles and turns the outcome into exit status 0 or 1. The shared pointer keeps that object
 * alive, because CLI11 fills it and runs the callback after the mount function has returned.
 * RunState is captured by reference, so it must outlive the parse.
 */
#include "cli/feature_commands.hpp"

#include "commands/constitution.hpp"
#include "commands/feature.hpp"
#include "commands/guidelines/guidelines.hpp"
#include "util/console.hpp"
#include "util/pytext.hpp"

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quenz_brolt::cli {

void mount_create_feature(CLI::App& command, RunState& state) {
  struct Args {
    std::vector<std::string> description;
    std::string jira, short_name;
    long long number = 0;
    bool no_branch = false, json = false;
  };
  auto args = std::make_shared<Args>();
  command.add_option("description", args->description, "What the feature is about");
  auto* jira = command.add_option("--jira", args->jira, "Ticket number (JIRA)");
  auto* short_name = command.add_option("--short-name", args->short_name, "Short name for the branch");
  auto* number = command.add_option("--number", args->number, "Feature number (skips the search)")
                     ->check(CLI::NonNegativeNumber);
  command.add_flag("--no-branch", args->no_branch, "Make no git branch");
  command.add_flag("--json", args->json, "Answer in one JSON line");
  command.callback([args, jira, short_name, number, &state] {
    commands::feature::CreateFeatureOptions options;
    // The words are joined with single spaces, so an unquoted add login page arrives as one
    // description.
    options.description = util::join(args->description, " ");
    if (jira->count() > 0) options.jira = args->jira;
    if (short_name->count() > 0) options.short_name = args->short_name;
    // count() tells a given option from one left out: --number 0 is passed on as 0, while without
    // --number the field keeps its initial state.
    if (number->count() > 0) options.number = args->number;
    options.no_branch = args->no_branch;
    options.output_json = args->json;
    const auto result = commands::feature::run_create_feature(options, util::stdout_console(), util::stderr_console());
    const auto ok = result.find("success");
    // A result without "success", or with a non-boolean there, counts as failure. The type test
    // has to come first, since get<bool>() throws on another type.
    state.exit_code = ok != result.end() && ok->is_boolean() && ok->get<bool>() ? 0 : 1;
  });
}

void mount_constitution(CLI::App& command, RunState& state) {
  struct Args {
    long long stage = 1;
    std::string principles, path;
    bool defaults = false;
  };
  auto args = std::make_shared<Args>();
  // The range is not checked here; run_constitution refuses a stage outside it and returns false,
  // which becomes status 1.
  command.add_option("--stage", args->stage, "Stage to run (1-3)");
  auto* principles = command.add_option("--principles", args->principles, "Principles text (stage 2)");
  command.add_flag("--defaults", args->defaults, "Take the default principles (stage 2)");
  auto* path = command.add_option("--path", args->path, "Project folder (default: the working folder)");
  command.callback([args, principles, path, &state] {
    commands::constitution::ConstitutionArgs run;
    run.stage = args->stage;
    if (principles->count() > 0) run.principles = args->principles;
    run.defaults = args->defaults;
    if (path->count() > 0) run.path = args->path;
    state.exit_code = commands::constitution::run_constitution(run, util::stdout_console()) ? 0 : 1;
  });
}

void mount_guidelines_workspace(CLI::App& command, RunState& state) {
  auto sources = std::make_shared<std::string>();
  command.add_option("sources", *sources, "Folder with docs/ and reference-projects/")->required();
  command.callback([sources, &state] {
    state.exit_code = commands::guidelines::run_rulebook_flow(*sources, util::stdout_console()) ? 0 : 1;
  });
}

}  // namespace quenz_brolt::cli
