/*
 * Runs agent hooks by two roads that share the hook_commands() table. run_hook_without_parser
 * matches the plain forms directly on argv, and mount_hooks turns the same table into CLI11
 * sub-commands for the other forms. Either way the hook gets the agent name, standard input and
 * std::cout.
 */
#include "cli/hooks_commands.hpp"

#include "hooks/session_triggers.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

namespace quenz_brolt::cli {

void mount_hooks(CLI::App& group, RunState& state) {
  // Zero sub-commands must be allowed, so that the bare group reaches its own callback and prints
  // the help.
  group.require_subcommand(0, 1);
  for (const hooks::HookCommand& hook : hooks::hook_commands()) {
    CLI::App* command = group.add_subcommand(hook.name, hook.summary);
    command->footer(hook.description);
    auto agent = std::make_shared<std::string>(hooks::DEFAULT_AGENT);
    command->add_option("-a,--agent", *agent, hooks::AGENT_OPTION_HELP)->capture_default_str();
    command->callback([agent, run = hook.run, &state] {
      run(*agent, STDIN_FILENO, std::cout);
      state.exit_code = 0;
    });
  }
  // CLI11 runs this callback after a hook's too, so the check keeps the help text out of the
  // hook's output.
  group.callback([&group] {
    if (group.get_subcommands().empty()) std::cout << group.help(group.get_parent()->get_name());
  });
}

bool is_hooks_run(const std::vector<char*>& args) { return args.size() > 1 && std::strcmp(args[1], "hooks") == 0; }

bool run_hook_without_parser(int argc, char** argv) {
  if (argc < 3 || argc > 5 || std::strcmp(argv[1], "hooks") != 0) return false;
  std::string_view agent = hooks::DEFAULT_AGENT;
  if (argc == 4) {
    const std::string_view option = argv[3];
    // 8 is the length of "--agent=": "--agent=x" yields "x", while "--agent=" without a value is
    // left to the parser.
    if (option.rfind("--agent=", 0) != 0 || option.size() == 8) return false;
    agent = option.substr(8);
  } else if (argc == 5) {
    const std::string_view option = argv[3];
    if (option != "-a" && option != "--agent") return false;
    agent = argv[4];
  }
  if (agent.empty() || agent.front() == '-') return false;
  for (const hooks::HookCommand& hook : hooks::hook_commands()) {
    if (std::strcmp(argv[2], hook.name) == 0) {
      hook.run(agent, STDIN_FILENO, std::cout);
      return true;
    }
  }
  return false;
}

void prepare_hooks_run() {
  // An agent that closed the pipe must not turn the hook's status into a signal.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quenz_brolt::cli
