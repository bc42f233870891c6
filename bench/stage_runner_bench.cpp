// One stage answer in a small repository: a cached indexer mode, a feature
// with its state file, guideline files and a 5 KB prompt fragment with every
// front-matter section. Once with the feature folder given, once found from
// the branch in .git/HEAD. Counts the files opened during one answer.
#include "core/assets/headblock_fixture.hpp"
#include "core/assets/templates.hpp"
#include "core/stage/stage_runner.hpp"
#include "util/files.hpp"

#include "bench_files.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdarg>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quenz_brolt::core::stage::SkillExecutor;
using quenz_brolt::core::answer::SkillRequest;

// Paths opened while counting is on. The program's file reads go through
// open(2); this definition takes the place of the C library's for this
// binary only and passes every call on unchanged.
bool counting = false;
std::vector<std::string>& opened() {
  static std::vector<std::string> paths;
  return paths;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  unsigned mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, unsigned);
    va_end(args);
  }
  if (counting && (flags & O_DIRECTORY) == 0) opened().emplace_back(path);
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

using quenz_brolt::bench::temp_folder;
using quenz_brolt::bench::write;

class Repository {
 public:
  Repository() : root_(temp_folder()), assets_(temp_folder()) {
    write(root_ / "memory/config.json", R"({"project": {"guidelineProfile": "personal"},
 "tools": {"vektan": {"mode": "cli", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
    write(root_ / "memory/constitution.md", "# Constitution\n");
    write(root_ / ".guidelines/base/python-base.md", "# Python\n");
    write(root_ / ".guidelines/profiles/personal/python-overrides.md", "# Overrides\n");
    write(root_ / "pyproject.toml", "[project]\nname = \"demo\"\n[tool.ruff]\nline-length = 100\n");
    write(root_ / "CONTRIBUTING.md", "# Contributing\n\nBe kind.\n");
    write(root_ / "specs/001-auth/spec.md", "# Spec\n\nUsers log in.\n");
    write(root_ / "specs/001-auth/.state/state.json",
          R"({"schema_version": "1.0", "feature": {"short_name": "auth"},
 "plan": {"status": "in_progress", "current_stage": "03-research"}})");
    for (int i = 0; i < 20; ++i) write(root_ / ("src/app/module_" + std::to_string(i) + ".py"), "pass\n");
    write(root_ / ".git/HEAD", "ref: refs/heads/feature/001-auth\n");
    write(assets_ / "prompts/plan/03-research.md", quenz_brolt::testing::typical_fragment());
    write(assets_ / "prompts/plan/04-design.md", "# Design\n");
    write(assets_ / "templates/plan-template.md", "# Plan\n\n## Summary\n");
  }
  ~Repository() {
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove_all(assets_, ec);
  }
  const fs::path& root() const { return root_; }
  const fs::path& assets() const { return assets_; }

 private:
  fs::path root_;
  fs::path assets_;
};

SkillRequest plan_request(std::optional<std::string> feature_dir) {
  return SkillRequest("plan", std::int64_t{3}, std::move(feature_dir), "add login");
}

void run(benchmark::State& state, const std::optional<std::string>& feature_dir) {
  Repository repo;
  const fs::path previous = fs::current_path();
  fs::current_path(repo.root());
  quenz_brolt::core::assets::ScopedAssetsBase assets(repo.assets());
  const SkillRequest request = plan_request(feature_dir);
  for (auto _ : state) {
    SkillExecutor executor(repo.root());
    auto answer = executor.execute(request);
    benchmark::DoNotOptimize(answer);
  }
  // The files one answer reads: each once.
  opened().clear();
  counting = true;
  const auto answer = SkillExecutor(repo.root()).execute(request);
  counting = false;
  if (answer.meta.status != "ok") state.SkipWithError("the stage did not run");
  auto paths = opened();
  std::sort(paths.begin(), paths.end());
  const auto repeated = paths.size() - static_cast<std::size_t>(std::unique(paths.begin(), paths.end()) - paths.begin());
  state.counters["files_read"] = static_cast<double>(opened().size());
  state.counters["repeated_reads"] = static_cast<double>(repeated);
  if (repeated != 0) state.SkipWithError("a file was read twice");
  fs::current_path(previous);
}

void BM_ExecuteGivenFeature(benchmark::State& state) { run(state, "specs/001-auth"); }
BENCHMARK(BM_ExecuteGivenFeature)->Unit(benchmark::kMicrosecond);

void BM_ExecuteFeatureFromBranch(benchmark::State& state) { run(state, std::nullopt); }
BENCHMARK(BM_ExecuteFeatureFromBranch)->Unit(benchmark::kMicrosecond);

}  // namespace
