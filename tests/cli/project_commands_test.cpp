#include "support/support.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt {
namespace {

namespace fs = std::filesystem;
using testing::GitRepo;
using testing::run_program;
using testing::RunOptions;
using testing::TempDir;

RunOptions in(const GitRepo& repo, const std::string& sub = "") {
  RunOptions o;
  o.cwd = sub.empty() ? repo.path() : repo.path() / sub;
  o.env = testing::git_env(repo.home());
  return o;
}

std::vector<std::string> paths(const util::Json& manifest) {
  std::vector<std::string> out;
  for (const auto& e : manifest["files"]) out.push_back(e["path"].get<std::string>());
  return out;
}

class EnumerateProjectCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/app.py", "print(1)\n");
    repo.write("README.md", "# demo\n");
    repo.commit();
  }
  GitRepo repo;
};

TEST_F(EnumerateProjectCommand, ManifestOnStdoutProgressOnStderr) {
  const auto r = run_program({"enumerate-project"}, in(repo));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Using git ls-files for enumeration (respects .gitignore)\n");
  ASSERT_EQ(r.out.back(), '\n');
  const util::Json manifest = util::parse_json(r.out);
  EXPECT_EQ(paths(manifest), (std::vector<std::string>{"README.md", "src/app.py"}));
  EXPECT_EQ(manifest["scan_info"]["project_path"], repo.path().string());

  const auto quiet = run_program({"enumerate-project", "src", "--quiet", "--max-file-size", "3"}, in(repo));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
  const util::Json sub = util::parse_json(quiet.out);
  EXPECT_EQ(paths(sub), std::vector<std::string>{"app.py"});
  EXPECT_EQ(sub["files"][0]["skip_reason"], "exceeds_max_size");
  EXPECT_EQ(sub["scan_info"]["max_file_size_bytes"], 3);
}

TEST_F(EnumerateProjectCommand, OutputFileInsideTheRepository) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"enumerate-project", "--output", ".analysis/demo/data/project-manifest.json"},
        std::vector<std::string>{"enumerate-project", "..", "--output=../.analysis/demo/data/project-manifest.json"}}) {
    SCOPED_TRACE(args.back());
    const auto r = run_program(args, in(repo, args[1] == ".." ? "src" : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Using git ls-files for enumeration (respects .gitignore)\n");
    EXPECT_EQ(r.err, "");
    const std::string written = repo.dir().read(".analysis/demo/data/project-manifest.json");
    EXPECT_NE(written.back(), '\n');
    EXPECT_EQ(paths(util::parse_json(written)), (std::vector<std::string>{"README.md", "src/app.py"}));
    fs::remove_all(repo.path() / ".analysis");
  }
  const auto quiet = run_program({"enumerate-project", "--quiet", "--output", "m.json"}, in(repo));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(repo.dir().exists("m.json"));
}

TEST_F(EnumerateProjectCommand, RefusedPathsAndOutputFiles) {
  TempDir outside;
  fs::create_directory_symlink(outside.path(), repo.path() / "escape");
  fs::create_symlink(outside / "dangling.json", repo.path() / "dangling.json");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string root = repo.path().string();
  const Case cases[] = {
      {{"enumerate-project", "missing"}, "Error: Project path does not exist: " + root + "/missing\n"},
      {{"enumerate-project", "README.md"}, "Error: Project path is not a directory: " + root + "/README.md\n"},
      {{"enumerate-project", "--output", (outside / "m.json").string()},
       "Error: Output file must be inside the repository root: " + (outside / "m.json").string() + "\n"},
      {{"enumerate-project", "--output", "../m.json"},
       "Error: Output file must be inside the repository root: ../m.json\n"},
      {{"enumerate-project", "--output", "escape/m.json"},
       "Error: Output file must be inside the repository root: escape/m.json\n"},
      {{"enumerate-project", "--output", "dangling.json"},
       "Error: Output file must be inside the repository root: dangling.json\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto r = run_program(c.args, in(repo));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(outside.exists("m.json"));
  EXPECT_FALSE(outside.exists("dangling.json"));
  EXPECT_TRUE(fs::is_symlink(repo.path() / "dangling.json"));
  EXPECT_FALSE(util::path_exists(repo.path().parent_path() / "m.json"));

  const auto usage = run_program({"enumerate-project", "--max-file-size", "-1"}, in(repo));
  EXPECT_NE(usage.status, 0);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err.rfind("Error: --max-file-size", 0), 0u) << usage.err;
}

}  // namespace
}  // namespace quenz_brolt
