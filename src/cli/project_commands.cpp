/*
 * Implements the manifest command: the callback completes an EnumerateOptions and
 * run_enumerate_project checks the folder, then the output path, and scans last. Whether an output
 * file was named decides two things together: where the manifest goes and which console carries
 * the progress lines. A refused output path gives status 1 before any scanning.
 */
#include "cli/project_commands.hpp"

#include "commands/project/project.hpp"
#include "core/analysis/console_aids.hpp"
#include "core/repo/utils.hpp"
#include "util/console.hpp"
#include "util/paths.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace quenz_brolt::cli {

namespace {

namespace project = commands::project;

// Filled by the parser through a shared pointer, so the values here are the defaults of an empty
// command line. An empty `output` means printing the manifest.
struct EnumerateOptions {
  std::string path = ".";
  std::optional<std::string> output;
  long long max_file_size = project::SIZE_MAX_FILE;
  bool quiet = false;
};

// Writes the manifest to the output file (progress on `out`), or prints it
// on `out` (progress on `err`). The output file must lie inside the
// repository root of the working folder, links followed (dangling ones too).
int run_enumerate_project(const EnumerateOptions& options, util::Console& out, util::Console& err) {
  const std::filesystem::path folder = core::analysis::console_aids::validate_project_path(options.path, &err);
  std::optional<std::filesystem::path> target;
  if (options.output) {
    // Tested before the scan, so a refused path costs no work and leaves no manifest behind.
    if (!util::write_stays_inside(*options.output, core::repo::find_repo_root())) {
      err.print("[red]Error:[/red] Output file must be inside the repository root: " +
                util::escape_markup(*options.output));
      return 1;
    }
    target = util::resolve_path(*options.output);
  }
  // Progress must stay off the stream that carries the manifest; otherwise its lines would mix
  // with the JSON that another program may be reading from standard output.
  util::Console& progress = target ? out : err;
  const project::ProjectManifest manifest =
      project::scan_project(folder, target, options.max_file_size, !options.quiet, progress);
  if (!target) out.stream() << manifest.to_json() << '\n';
  return 0;
}

}  // namespace

void mount_enumerate_project(CLI::App& command, RunState& state) {
  auto options = std::make_shared<EnumerateOptions>();
  command.add_option("path", options->path, "Project folder (default: the current folder)")->type_name("PATH");
  // Bound to no variable: the callback reads the text itself when the option was given, and
  // otherwise `output` stays nullopt.
  CLI::Option* output = command.add_option("--output", "Write the manifest to this file (inside the repository)");
  output->type_name("FILE");
  // The range starts at 0, so a negative limit is a usage error at parse time.
  command.add_option("--max-file-size", options->max_file_size, "Size limit in bytes; larger files are not read")
      ->type_name("BYTES")
      ->check(CLI::Range(0LL, std::numeric_limits<long long>::max()));
  command.add_flag("--quiet", options->quiet, "Print no progress lines");
  command.callback([options, output, &state] {
    if (output->count() > 0) options->output = output->as<std::string>();
    state.exit_code = run_enumerate_project(*options, util::stdout_console(), util::stderr_console());
  });
}

}  // namespace quenz_brolt::cli
