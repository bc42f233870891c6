// One quenz_brolt_execute_stage call on a warm tool server, in a small
// repository with a cached indexer mode and a feature with its state file:
//   - in process: the protocol session's work for one request line already
//     parsed (argument check, a fresh executor, the answer as JSON text);
//     with the executor's fixture prompts and with the shipped ones;
//   - over the wire: a request line written to a running `quenz-brolt mcp`
//     and its answer line read back (the server started once, shipped prompts).
#include "core/assets/templates.hpp"
#include "server/mcp_protocol.hpp"
#include "server/tool_table.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"

#include "bench_files.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

// Times one tool call at two depths: through a Session inside this process, and through a child
// server reached over two pipes. Both paths build a throwaway Repository, send INITIALIZE before
// REQUEST, and search each timed answer for "isError": false, so that a failed call is not
// reported as a timing. In process, the request is parsed once outside the loop while writing the
// answer as text is timed; over the wire the whole exchange is.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using quenz_brolt::server::Json;

using quenz_brolt::bench::temp_folder;
using quenz_brolt::bench::write;

struct Repository {
  Repository() : root(temp_folder()) {
    write(root / "memory/config.json",
          R"({"tools": {"vektan": {"mode": "cli", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
    write(root / "specs/001-auth/spec.md", "# Spec\n");
    write(root / "specs/001-auth/.state/state.json",
          R"({"schema_version": "1.0", "feature": {"short_name": "auth"}, "specify": {"status": "in_progress", "current_stage": "01-initialization"}})");
    write(root / ".git/HEAD", "ref: refs/heads/feature/001-auth\n");
  }
  // The error_code overload reports a failed removal through ec, which is ignored, instead of
  // throwing out of a destructor.
  ~Repository() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

// feature_dir is relative; both benchmarks make the call with the repository root as working
// directory.
const std::string REQUEST =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"quenz_brolt_execute_stage","arguments":{"skill":"specify","stage":1,"feature_dir":"specs/001-auth"}}})";
const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

// `assets`: the executor's fixture tree, or the shipped one.
void session_execute_stage(benchmark::State& state, const char* assets_folder) {
  Repository repo;
  quenz_brolt::core::assets::ScopedAssetsBase assets(fs::path(QB_SOURCE_DIR) / assets_folder);
  // The working directory belongs to the whole process, so it is put back for the benchmarks that
  // follow, before repo's destructor removes the folder.
  const fs::path previous = fs::current_path();
  fs::current_path(repo.root);
  quenz_brolt::server::Session session(quenz_brolt::server::tool_catalog(), {"quenz-brolt", "bench"});
  session.handle(quenz_brolt::util::parse_json(INITIALIZE));
  const Json request = quenz_brolt::util::parse_json(REQUEST);
  for (auto _ : state) {
    auto answer = session.handle(request);
    std::string line = quenz_brolt::util::to_json_compact(*answer);
    // The search text has a space after the colon, so it depends on how to_json_compact spaces its
    // output.
    if (line.find("\"isError\": false") == std::string::npos) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(line);
  }
  fs::current_path(previous);
}

void BM_SessionExecuteStage(benchmark::State& state) { session_execute_stage(state, "tests/data/stage_runner"); }
BENCHMARK(BM_SessionExecuteStage)->Unit(benchmark::kMicrosecond);

void BM_SessionExecuteStageShipped(benchmark::State& state) { session_execute_stage(state, "assets"); }
BENCHMARK(BM_SessionExecuteStageShipped)->Unit(benchmark::kMicrosecond);

// A running server on two pipes.
class Server {
 public:
  explicit Server(const fs::path& cwd) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // If the child kept its copy of in[1], its standard input would never reach end-of-file and
    // the destructor's waitpid would block.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const std::string program = QB_PROGRAM;
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("mcp"), nullptr};
    // posix_spawn returns an error number, not -1, and does not search PATH for the program.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn failed");
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // With this process's copy of out[1] closed, read() returns 0 once the server has exited
    // rather than waiting for more.
    to_ = in[1];
    from_ = out[0];
  }
  // Closing to_ gives the server end-of-file on its input; waitpid then blocks until it exits, and
  // reaps it.
  ~Server() {
    ::close(to_);
    ::close(from_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::string round_trip(const std::string& line) {
    const std::string message = line + "\n";
    if (::write(to_, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
      throw std::runtime_error("write failed");
    }
    // The buffer is searched before reading, because one read may bring more than a line: from
    // "A\nB" the call returns "A" and leaves "B" for the next one.
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return answer;
      }
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("the server ended");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

void BM_WireExecuteStage(benchmark::State& state) {
  Repository repo;
  // Declared after repo, so the server is stopped before its working folder is removed.
  Server server(repo.root);
  server.round_trip(INITIALIZE);
  server.round_trip(REQUEST);  // warm
  for (auto _ : state) {
    std::string answer = server.round_trip(REQUEST);
    if (answer.find("\"isError\": false") == std::string::npos) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_WireExecuteStage)->Unit(benchmark::kMicrosecond);

}  // namespace
