#include "cli/app.hpp"

#include "cli/command_table.hpp"
#include "cli/hooks_commands.hpp"
#include "cli/stage_commands.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#ifndef QB_VERSION
#define QB_VERSION "0.0.0"
#endif

namespace quenz_brolt::cli {

namespace {

constexpr const char* DESCRIPTION =
    "quenz-brolt: stage-by-stage workflow engine for AI coding agents.";

bool known_command(std::string_view name) {
  for (const auto& c : command_table()) {
    if (name == c.name) return true;
  }
  return false;
}

// The first argument when it names no command, else empty.
std::string unknown_command(int argc, char** argv) {
  if (argc < 2) return "";
  const std::string_view first = argv[1];
  if (first.empty() || first[0] == '-' || known_command(first)) return "";
  return std::string(first);
}

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The arguments without a trailing comment: printed commands end in
// "# ...", and an agent may run them without a shell.
std::vector<char*> without_comment(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (std::strcmp(args[i], "#") == 0) {
      args.resize(i);
      break;
    }
  }
  return args;
}

int run_app(int argc, char** argv) {
  // Fast paths that need no parser.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "quenz-brolt " << QB_VERSION << '\n';
    return 0;
  }
  if (run_hook_without_parser(argc, argv)) return 0;
  if (const std::string unknown = unknown_command(argc, argv); !unknown.empty()) {
    std::cerr << "Error: no such command '" << unknown << "' (run 'quenz-brolt --help' for the list)\n";
    return 2;
  }

  // A stage call as agents print it needs no parser.
  if (const auto call = plain_staged_call(argc, argv)) return run_staged_call(*call);

  CLI::App app(DESCRIPTION, "quenz-brolt");
  app.set_version_flag("--version", std::string("quenz-brolt ") + QB_VERSION);
  app.require_subcommand(0, 1);
  RunState state;
  // Only the command named on the line is mounted; all of them for the top-level help.
  const bool named = argc > 1 && known_command(argv[1]);
  for (const auto& c : command_table()) {
    if (named && std::strcmp(argv[1], c.name) != 0) continue;
    CLI::App* sub = app.add_subcommand(c.name, c.help);
    c.mount(*sub, state);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Every parse failure is a usage error, whatever code CLI11 gives it.
    std::cerr << "Error: " << one_line(e.what()) << '\n';
    return 2;  // a usage error
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
    return 0;
  }
  return state.exit_code;
}

int run_guarded(std::vector<char*>& args) {
  try {
    return run_app(static_cast<int>(args.size()), args.data());
  } catch (const util::ExitRequest& e) {
    return e.status();
  } catch (const std::exception& e) {
    std::cerr << "Error: " << one_line(e.what()) << '\n';
  } catch (...) {
    std::cerr << "Error: unexpected failure\n";
  }
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  util::log::configure(util::log::Level::Warning);
  std::vector<char*> args = without_comment(argc, argv);
  const bool hooks = is_hooks_run(args);
  if (hooks) prepare_hooks_run();
  const int status = run_guarded(args);
  // An agent may read any other status of a hook as "block this tool call".
  if (hooks) return 0;
  // An answer that did not reach standard output (a full disk, a closed
  // descriptor) is no answer, whatever the command made of it.
  std::cout.flush();
  const bool written = static_cast<bool>(std::cout) && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  if (written) return status;
  std::cerr << "Error: the answer could not be written to standard output\n";
  return 1;
}

}  // namespace quenz_brolt::cli
