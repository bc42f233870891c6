/*
 * Declares the options of the analysis commands and ties each command to the code that does the
 * work. Mounting runs no scan: it registers a callback, which CLI11 calls after parsing the line,
 * and the callback leaves the exit status in RunState. That object is captured by reference and
 * must outlive the parse. Most scans share mount_scan, which validates the common options and
 * prints the result as JSON; the survey and the index listing have callbacks of their own.
 */
#include "cli/analysis_commands.hpp"

#include "commands/survey_driver/survey_driver.hpp"
#include "core/analysis/console_aids.hpp"
#include "core/scans/catalog_walker.hpp"
#include "core/scans/vektan_sweeps.hpp"
#include "util/console.hpp"
#include "util/json_text.hpp"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenz_brolt::cli {

namespace {

namespace fs = std::filesystem;

// A text option whose value is kept apart from its absence ("--x=" is given
// and empty).
struct TextOption {
  // Owned by the CLI11 command, so it is valid only as long as that command.
  CLI::Option* option = nullptr;
  std::optional<std::string> value() const {
    if (option->count() == 0) return std::nullopt;
    return option->as<std::string>();
  }
};

// expected(0, 1) also accepts the option with no value after it.
TextOption add_text(CLI::App& command, const std::string& name, const std::string& help) {
  return {command.add_option(name, help)->type_name("TEXT")->expected(0, 1)};
}

// An option that was not given becomes nullopt, so a caller can tell absence from a given 0.
std::optional<long long> number_of(const CLI::Option* option) {
  if (option->count() == 0) return std::nullopt;
  return option->as<long long>();
}

// Prints a scan's result dictionary; 0 when it succeeded.
int print_result(const util::Json& result) {
  std::cout << util::to_json(result) << '\n';
  // A missing "success", or one that is not a boolean, counts as failure: {"success": 1} gives
  // status 1.
  const auto success = result.find("success");
  return success != result.end() && success->is_boolean() && success->get<bool>() ? 0 : 1;
}

struct ScanOptions {
  std::string path = ".";
  std::optional<std::string> analysis_dir;
  std::string mode = "cli";
};

using Scan = std::function<util::Json(const fs::path& project, const fs::path& data_dir, const std::string& mode)>;

// The options every scan takes, validated before the scan runs.
void mount_scan(CLI::App& command, RunState& state, Scan scan) {
  // CLI11 writes into these fields during parsing, after this function has returned. They
  // therefore live on the heap, and the callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<ScanOptions>();
  command.add_option("--path", options->path, "Repository root to scan (default: the current folder)")
      ->type_name("PATH");
  CLI::Option* analysis_dir =
      command.add_option("--analysis-dir", "Analysis folder (default: the one of the current analysis branch)")
          ->type_name("DIR");
  command.add_option("--mode", options->mode, "Indexer transport: cli, mcp or auto (default: cli)")
      ->type_name("MODE");
  command.callback([options, analysis_dir, scan = std::move(scan), &state] {
    // Left as nullopt when the option is absent, so that resolve_output_dir can tell no folder
    // from a given one.
    if (analysis_dir->count() > 0) options->analysis_dir = analysis_dir->as<std::string>();
    // Validation messages go to standard error, leaving standard output to the JSON from
    // print_result.
    util::Console& err = util::stderr_console();
    const fs::path project = core::analysis::console_aids::validate_project_path(options->path, &err);
    const std::string mode = core::analysis::console_aids::validate_vektan_mode(options->mode, &err);
    // Resolved after the project path and the mode have been through their validators.
    const fs::path data_dir = core::analysis::console_aids::resolve_output_dir(options->analysis_dir, std::nullopt,
                                                                     "analysis", true, &err);
    state.exit_code = print_result(scan(project, data_dir, mode));
  });
}

}  // namespace

void mount_analyze_project(CLI::App& command, RunState& state) {
  CLI::Option* stage = command.add_option("--stage", "Stage to answer (1-16; default: detected)")->type_name("N");
  CLI::Option* chunk = command.add_option("--chunk", "Chunk of a chunked stage (9, 10, 16)")->type_name("N");
  const TextOption path = add_text(command, "--path", "Project to analyse (default: the current folder)");
  const TextOption scope = add_text(command, "--scope", "A (full application) or B (cross-cutting concern)");
  const TextOption context = add_text(command, "--context", "Additional context for the analysis");
  const TextOption concern_type = add_text(command, "--concern-type", "Type of the cross-cutting concern (scope B)");
  const TextOption current_impl = add_text(command, "--current-impl", "Details of the current implementation");
  const TextOption target_impl = add_text(command, "--target-impl", "Details of the target implementation");
  // first is --verify and second is --text; shared because CLI11 sets them after this function
  // returns.
  auto flags = std::make_shared<std::pair<bool, bool>>(false, false);
  command.add_flag("--verify", flags->first, "Check the final report after the last chunk");
  command.add_flag("--text", flags->second, "Print a text box instead of the JSON answer");
  // Text that is not a number, such as "--stage abc", fails as a parse error, so number_of can
  // convert the value in the callback. Only the form is checked here, not the range 1-16.
  stage->check(CLI::TypeValidator<long long>());
  chunk->check(CLI::TypeValidator<long long>());
  // The copies captured here are option pointers, not values: the values are read when the
  // callback runs, once parsing has filled them.
  command.callback([=, &state] {
    commands::survey_driver::SurveyOptions options;
    options.stage = number_of(stage);
    options.chunk = number_of(chunk);
    options.path = path.value();
    options.scope = scope.value();
    options.context = context.value();
    options.concern_type = concern_type.value();
    options.current_impl = current_impl.value();
    options.target_impl = target_impl.value();
    options.verify = flags->first;
    options.text = flags->second;
    state.exit_code =
        commands::survey_driver::run_survey_driver(options, util::stdout_console(), util::stderr_console());
  });
}

void mount_vektan_scan(CLI::App& command, RunState& state) { mount_scan(command, state, core::scans::vektan_scan); }

void mount_category_scan(CLI::App& command, RunState& state) { mount_scan(command, state, core::scans::category_scan); }

void mount_category_patterns(CLI::App& command, RunState& state) {
  mount_scan(command, state, core::scans::category_patterns_scan);
}

void mount_deep_dive_scan(CLI::App& command, RunState& state) {
  // Keeps each list next to its option, because an empty vector alone does not show whether the
  // option was given.
  struct Lists {
    std::vector<std::string> files, fqns;
    CLI::Option* files_option = nullptr;
    CLI::Option* fqns_option = nullptr;
  };
  auto lists = std::make_shared<Lists>();
  // The delimiter and repetition add up: "--files a.cpp,b.cpp --files c.cpp" gives three entries.
  lists->files_option = command.add_option("--files", lists->files, "Files to analyse (relative to the root)")
                            ->delimiter(',')
                            ->type_name("PATH");
  lists->fqns_option = command.add_option("--fqns", lists->fqns, "Fully qualified symbol names to analyse")
                           ->delimiter(',')
                           ->type_name("FQN");
  // deep_dive_scan takes two more arguments than a Scan and returns an object, so this lambda
  // adapts it: it adds the lists and converts the result with to_dict(). It runs inside
  // mount_scan's callback, when the lists are already filled.
  mount_scan(command, state, [lists](const fs::path& p, const fs::path& d, const std::string& m) {
    // Turns an option that was not given into nullopt instead of an empty list.
    const auto given = [](const CLI::Option* option, const std::vector<std::string>& values) {
      return option->count() > 0 ? std::optional<std::vector<std::string>>(values) : std::nullopt;
    };
    return core::scans::deep_dive_scan(p, d, given(lists->files_option, lists->files),
                                given(lists->fqns_option, lists->fqns), m)
        .to_dict();
  });
}

void mount_config_scan(CLI::App& command, RunState& state) { mount_scan(command, state, core::scans::config_scan); }

void mount_test_scan(CLI::App& command, RunState& state) { mount_scan(command, state, core::scans::run_test_scan); }

void mount_quality_scan(CLI::App& command, RunState& state) { mount_scan(command, state, core::scans::quality_scan); }

// Does not go through mount_scan, since enumerate_index takes only the root: there is no analysis
// folder to resolve and no mode to validate.
void mount_enumerate_index(CLI::App& command, RunState& state) {
  auto path = std::make_shared<std::string>(".");
  command.add_option("--path", *path, "Repository root whose index to read (default: the current folder)")
      ->type_name("PATH");
  command.callback([path, &state] {
    const fs::path root = core::analysis::console_aids::validate_project_path(*path, &util::stderr_console());
    state.exit_code = print_result(core::scans::enumerate_index(root));
  });
}

}  // namespace quenz_brolt::cli
