// A scripted stand-in for the code indexer's program, installed for the
// tests as "quenz-vektan" in the fake-program folder.
//
//   quenz-vektan query <tool> [--<name> <value>]...
//
// Answers from the scenario file named by QB_FAKE_VEKTAN_SCENARIO (format in
// vektan_scenario.hpp); option names reach the scenario with "-" read as
// "_". Every call is first appended to the file named by QB_FAKE_VEKTAN_LOG,
// when set, as one line {"args": [every argument after the program name],
// "cwd": the working folder}.
//
// Exit status 2 for a command line it does not understand or a call the
// scenario does not name, 3 when the scenario cannot be read; else the
// scenario's status.
#include "fakes/vektan_scenario.hpp"

#include "util/files.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace {

using quenz_brolt::util::Json;
namespace fake = quenz_brolt::testing::fake_vektan;
namespace util = quenz_brolt::util;

void log_call(int argc, char** argv) {
  const char* log = std::getenv("QB_FAKE_VEKTAN_LOG");
  if (!log || !*log) return;
  Json entry = Json::object();
  entry["args"] = Json::array();
  for (int i = 1; i < argc; ++i) entry["args"].push_back(argv[i]);
  std::error_code ec;
  entry["cwd"] = std::filesystem::current_path(ec).string();
  const std::string line = util::to_json_compact(entry) + "\n";
  const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;
  ::close(fd);
}

int fail(int status, const std::string& message) {
  std::cerr << message << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  log_call(argc, argv);
  if (argc < 3 || std::string(argv[1]) != "query") return fail(2, "usage: quenz-vektan query <tool> [--name value]...");
  const std::string tool = argv[2];
  Json args = Json::object();
  for (int i = 3; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option.rfind("--", 0) != 0 || i + 1 >= argc) return fail(2, "bad argument: " + option);
    args[util::replace_all(option.substr(2), "-", "_")] = argv[i + 1];
  }
  const char* scenario_path = std::getenv("QB_FAKE_VEKTAN_SCENARIO");
  if (!scenario_path || !*scenario_path) return fail(3, "fake quenz-vektan: QB_FAKE_VEKTAN_SCENARIO is not set");
  const auto text = util::read_file(scenario_path);
  if (!text) return fail(3, std::string("fake quenz-vektan: cannot read ") + scenario_path);
  Json scenario;
  try {
    scenario = util::parse_json(*text);
  } catch (const std::exception& e) {
    return fail(3, std::string("fake quenz-vektan: bad scenario: ") + e.what());
  }
  const fake::Reply reply = fake::answer(scenario, tool, args);
  if (reply.delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(reply.delay));
  std::cout << reply.out << std::flush;
  std::cerr << reply.err << std::flush;
  return reply.exit;
}
