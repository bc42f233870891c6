#include "cli/hooks_commands.hpp"

#include "hooks/session_triggers.hpp"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace quenz_brolt::cli {

void mount_hooks(CLI::App& group, RunState& state) {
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
  group.callback([&group] {
    if (group.get_subcommands().empty()) std::cout << group.help(group.get_parent()->get_name());
  });
}

bool is_hooks_run(const std::vector<char*>& args) { return args.size() > 1 && std::strcmp(args[1], "hooks") == 0; }

void prepare_hooks_run() {
  // An agent that closed the pipe must not turn the hook's status into a signal.
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace quenz_brolt::cli
