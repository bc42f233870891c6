// One stage context load in a small repository: a cached indexer mode, a
// feature with its state file and spec, guideline files, four convention
// files and a source tree for the project-file search.
#include "core/context/situation_reader.hpp"

#include "util/files.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using quenz_brolt::core::context::ContextLoader;
using quenz_brolt::core::context::ContextRequest;
using quenz_brolt::util::FileReads;
using quenz_brolt::core::context::Json;

// Times ContextLoader::load_context on a temporary repository that holds the kinds of file a load
// looks for. The constructor writes the tree, request() describes one load of the "plan" skill,
// and BM_LoadContext repeats it with the repository as working directory. After the timed loop,
// one more load with a FileReads recorder checks that no path was read from disk twice.
class Repository {
 public:
  Repository() {
    std::string tmpl = (fs::temp_directory_path() / "qb-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // mkdtemp has replaced the X's in tmpl with the real name; canonical then resolves symbolic
    // links, so root_ is the folder's real path.
    root_ = fs::canonical(tmpl);
    write("memory/config.json", R"({"project": {"guidelineProfile": "personal"},
 "tools": {"vektan": {"mode": "cli", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
    write("memory/constitution.md", "# Constitution\n");
    write(".guidelines/base/python-base.md", "# Python\n");
    write(".guidelines/profiles/personal/python-overrides.md", "# Overrides\n");
    write("pyproject.toml", "[project]\nname = \"demo\"\n[tool.ruff]\nline-length = 100\n[tool.ruff.lint]\nselect = [\"E\"]\n");
    write("package.json", R"({"dependencies": {"left-pad": "1"}, "prettier": {"semi": false}})");
    write("CONTRIBUTING.md", "# Contributing\n\nBe kind.\n");
    write(".editorconfig", "root = true\n[*]\nindent_style = space\nindent_size = 4\n");
    write("specs/001-auth/spec.md", "# Spec\n\nUsers log in.\n");
    write("specs/001-auth/plan.md", "# Plan\n");
    // The "plan" section is the one that the request's skill and its "progress" entry name.
    write("specs/001-auth/.state/state.json", R"({"schema_version": "1.0", "feature": {"short_name": "auth"},
 "plan": {"status": "in_progress", "current_stage": "02-design"}})");
    for (int i = 0; i < 20; ++i) write("src/app/module_" + std::to_string(i) + ".py", "pass\n");
    write(".git/HEAD", "ref: refs/heads/main\n");
  }
  ~Repository() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  void write(const std::string& rel, const std::string& text) {
    if (!quenz_brolt::util::write_file(root_ / rel, text)) throw std::runtime_error("cannot write " + rel);
  }
  fs::path root_;
};

ContextRequest request() {
  ContextRequest r;
  r.feature_dir = "specs/001-auth";
  r.skill = "plan";
  r.user_input = Json{{"input", "add login"}};
  r.static_context = Json{{"workflow", "plan"}};
  // One entry for each of four kinds of source: file, state, cli_arg and tool_state.
  r.dynamic_spec = Json::parse(R"([
    {"key": "spec", "source": "file", "path": "{feature_dir}/spec.md"},
    {"key": "progress", "source": "state", "state_key": "plan"},
    {"key": "mode", "source": "cli_arg", "default": "quick", "allowed": ["quick", "full"]},
    {"key": "vektan_available", "source": "tool_state"}])");
  // "full" is in the allowed list and differs from the default "quick", so the given argument can
  // be told from the fallback.
  r.cli_args = Json{{"mode", "full"}};
  return r;
}

void BM_LoadContext(benchmark::State& state) {
  Repository repo;
  const fs::path previous = fs::current_path();
  fs::current_path(repo.root());
  const ContextRequest req = request();
  for (auto _ : state) {
    // A new loader for each pass, so nothing held in the loader object carries over to the next.
    ContextLoader loader(repo.root());
    Json context = loader.load_context(req);
    benchmark::DoNotOptimize(context);
  }
  // Every file is read once per load.
  FileReads reads;
  ContextLoader(repo.root()).load_context(req, reads);
  auto paths = reads.disk_reads();
  std::sort(paths.begin(), paths.end());
  // std::unique drops only neighbouring duplicates, hence the sort. For the paths a, a, b it keeps
  // two, so 3 - 2 = 1 repeated read.
  const auto repeated = paths.size() - static_cast<std::size_t>(std::unique(paths.begin(), paths.end()) - paths.begin());
  state.counters["files_read"] = static_cast<double>(reads.disk_reads().size());
  state.counters["repeated_reads"] = static_cast<double>(repeated);
  if (repeated != 0) state.SkipWithError("a file was read twice");
  // Restored before repo is destroyed, so the folder being removed is no longer the working
  // directory.
  fs::current_path(previous);
}
BENCHMARK(BM_LoadContext)->Unit(benchmark::kMicrosecond);

}  // namespace
