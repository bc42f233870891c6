// Test doubles of the code indexer quenz-vektan: its program and its daemon,
// both answering from a scenario (format in vektan_scenario.hpp).
//
//   FakeVektanProgram program(scenario);   // "quenz-vektan" first on PATH
//   ... run the code under test ...
//   program.calls()[0].args                // {"query", "files", "--include-stats", "true", ...}
//
//   FakeVektanDaemon daemon(repo_root, scenario);  // listens on the repository's daemon socket
//   daemon.calls()[0].tool, .arguments             // every tools/call received
//   daemon.stop();                                 // the daemon is gone
#pragma once

#include "fakes/accept_loop.hpp"
#include "fakes/vektan_scenario.hpp"
#include "support/support.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quenz_brolt::testing {

struct FakeVektanCall {
  std::vector<std::string> args;  // every argument after the program name
  std::string cwd;
};

// Puts the fake program first on PATH and points it at a scenario and a log
// of its own, for this process and the children it starts.
class FakeVektanProgram {
 public:
  explicit FakeVektanProgram(const util::Json& scenario);
  void set_scenario(const util::Json& scenario) const;
  // The calls received so far, in order.
  std::vector<FakeVektanCall> calls() const;
  // The variables a child process needs to reach the fake (for run_program).
  std::vector<std::pair<std::string, std::string>> env() const;

 private:
  TempDir dir_;
  EnvGuard path_;
  EnvGuard scenario_;
  EnvGuard log_;
};

struct FakeDaemonCall {
  std::string tool;
  util::Json arguments;
};

struct FakeVektanDaemonOptions {
  bool silent = false;   // accepts connections but never answers
  bool chatty = false;   // sends a notification and a ping before every answer
};

// The daemon of one repository, served by a thread of the test process on
// the socket MCPClient expects.
class FakeVektanDaemon {
 public:
  FakeVektanDaemon(const fs::path& repo_root, util::Json scenario, FakeVektanDaemonOptions options = {});
  ~FakeVektanDaemon();
  FakeVektanDaemon(const FakeVektanDaemon&) = delete;
  FakeVektanDaemon& operator=(const FakeVektanDaemon&) = delete;

  void set_scenario(util::Json scenario);
  // Stops listening and removes the socket file.
  void stop();
  // Every tools/call received, in order.
  std::vector<FakeDaemonCall> calls() const;
  // Every message received, by method ("response" for the client's answers).
  std::vector<std::string> methods() const;
  const fs::path& socket_path() const { return socket_path_; }

 private:
  void serve_connection(int fd);
  bool wait_readable(int fd, int timeout_ms) const;
  bool pause(double seconds) const;

  fs::path socket_path_;
  FakeVektanDaemonOptions options_;
  mutable std::mutex mutex_;
  util::Json scenario_;
  std::vector<FakeDaemonCall> calls_;
  std::vector<std::string> methods_;
  AcceptLoop loop_;  // last: stopped before the rest goes
};

}  // namespace quenz_brolt::testing
