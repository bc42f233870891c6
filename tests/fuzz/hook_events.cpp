// One hook event for the six hooks, in a repository with a feature in
// progress whose spec and plan exist.
#include "fuzz/fuzz_support.hpp"
#include "fuzz/targets.hpp"

#include "hooks/session_triggers.hpp"
#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <sstream>

namespace quenz_brolt::fuzz {

namespace {

// Built on the first call and shared by every later input in the process. The folder is never
// deleted here, so the reference stays valid, and whatever a hook writes into it is still there
// for the next input.
const testing::TempDir& feature_repository() {
  static const testing::TempDir* repo = [] {
    auto* dir = new testing::TempDir;
    dir->write(".git/HEAD", "ref: refs/heads/feature/001-login\n");
    dir->write("specs/001-login/spec.md", "# Spec\n");
    dir->write("specs/001-login/plan.md", "# Plan\n");
    dir->write("specs/001-login/.state/state.json",
               R"({"schema_version": "1.0", "feature": {"short_name": "login"}, )"
               R"("implement": {"status": "in_progress", "current_stage": "03-build"}})");
    return dir;
  }();
  return *repo;
}

}  // namespace

void hook_events(std::string_view input) {
  prepare_process();
  testing::CwdGuard cwd(feature_repository().path());
  // One descriptor serves both the reader check and every hook run. Each read moves its offset, so
  // it is rewound before each use.
  const int fd = bytes_fd(input);
  const util::Json event = hooks::detail::parse_event(input);
  check(event.is_object(), "an event is always an object");
  ::lseek(fd, 0, SEEK_SET);
  check(hooks::read_json_input(fd) == event, "the stream reader and the text reader agree");
  for (const auto& hook : hooks::hook_commands()) {
    for (const char* agent : {"claude", "copilot", "windsurf"}) {
      ::lseek(fd, 0, SEEK_SET);
      std::ostringstream out;
      try {
        hook.run(agent, fd, out);
      } catch (const std::exception& e) {
        // In replay mode this throws from inside the handler, so InvariantBroken leaves the loop
        // instead of being caught here again.
        broken(std::string("hook ") + hook.name + " threw: " + e.what());
      }
      const std::string answer = out.str();
      // Silence is a valid answer, and windsurf gets plain text, so neither goes through the JSON
      // checks.
      if (answer.empty() || std::string_view(agent) == "windsurf") continue;
      // The first line feed must also be the last character: "{}\n" has it at index 2 of 3 and
      // passes, "{\n}\n" has it at index 1 of 4 and fails.
      check(answer.back() == '\n' && answer.find('\n') == answer.size() - 1, "a JSON answer is one line");
      try {
        check(util::parse_json(answer.substr(0, answer.size() - 1)).is_object(), "a JSON answer is an object");
      } catch (const util::JsonParseError& e) {
        broken(std::string("hook ") + hook.name + " answers JSON that does not parse: " + e.what());
      }
    }
  }
  ::close(fd);
}

}  // namespace quenz_brolt::fuzz
