// constitution and guidelines-workspace as a whole program: options, exit
// statuses and streams.
#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt {
namespace {

namespace fs = std::filesystem;
using testing::RunResult;
using testing::TempDir;

// Each test gets a fresh object of this class, and with it three separate folders: the prompt
// files, the installed program and the folder the program runs in.
class ProgramCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    assets.write("prompts/constitution/01-agents-guide.md", "# Agents Guide\n");
    // The two placeholders let the stage 2 checks see which source and which principles were
    // filled in, for example `From: Defaults (--defaults flag)`.
    assets.write("prompts/constitution/02-principles.md", "# Principles\n\nFrom: {{source}}\n{{principles}}\n");
    assets.write("prompts/constitution/03-generate.md", "# Generate\n");
    program = testing::install_program_with_assets(assets.path(), install.path());
    fs::create_directories(project / ".git");
  }
  // The project folder is the working directory, so relative arguments such as `--path sub`
  // resolve against it.
  RunResult run(const std::vector<std::string>& args) {
    testing::RunOptions options;
    options.cwd = project.path();
    options.program = program;
    return testing::run_program(args, options);
  }

  TempDir assets, install, project;
  fs::path program;
};

TEST_F(ProgramCommands, ConstitutionStagesAndStatuses) {
  const RunResult first = run({"constitution"});
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  // Two box lines of 68 characters plus a newline each make 138; what follows them is left
  // unchecked.
  EXPECT_EQ(first.out.substr(0, 138), "+------------------------------------------------------------------+\n"
                                      "| STAGE: 1/3 - Agents Guide                                        |\n");

  // The printed next command, run word by word without a shell.
  const RunResult defaults = run({"constitution", "--stage=2", "--defaults", "#", "or", "--principles='...'"});
  // With no shell, `#` and `or` arrive as ordinary arguments and the quotes around `...` stay in
  // the value, yet the default principles must be chosen.
  EXPECT_EQ(defaults.status, 0);
  EXPECT_EQ(defaults.out.rfind("\nDefault Constitution Principles:\n\n", 0), 0u) << defaults.out;
  EXPECT_NE(defaults.out.find("| From: Defaults (--defaults flag)"), std::string::npos);

  const RunResult text = run({"constitution", "--stage", "2", "--principles=Tests first, always"});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("| From: User input (CLI)"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("| Tests first, always "), std::string::npos) << text.out;

  // A number past the last stage is reported on standard output with status 1, while a value that
  // is no number gives status 2.
  const RunResult out_of_range = run({"constitution", "--stage=4"});
  EXPECT_EQ(out_of_range.status, 1);
  EXPECT_NE(out_of_range.out.find("| ERROR: Invalid stage"), std::string::npos);
  EXPECT_EQ(out_of_range.err, "");

  EXPECT_EQ(run({"constitution", "--stage=two"}).status, 2);

  // Once this file exists under the `--path` folder, a stage 2 call prints one line and no stage
  // text.
  project.write("sub/memory/constitution.md", "# Constitution\n");
  const RunResult complete = run({"constitution", "--stage=2", "--path", "sub"});
  EXPECT_EQ(complete.status, 0);
  EXPECT_EQ(complete.out, "Constitution already complete: sub/memory/constitution.md (edit it to change the principles)\n");
}

TEST_F(ProgramCommands, GuidelinesWorkspaceStatuses) {
  TempDir sources;
  const RunResult empty = run({"guidelines-workspace", sources.path().string()});
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.out.find("Error: No documents or projects found!\n"), std::string::npos) << empty.out;
  EXPECT_EQ(empty.err, "");

  sources.write("docs/policy.md", "policy");
  const RunResult found = run({"guidelines-workspace", sources.path().string()});
  EXPECT_EQ(found.status, 0);
  EXPECT_NE(found.out.find("[ok] Found 1 documents\n"), std::string::npos) << found.out;
  // The manifest lands under the working directory, not in the scanned folder.
  EXPECT_TRUE(fs::exists(project / ".guidelines-analysis/documents-manifest.json"));

  EXPECT_EQ(run({"guidelines-workspace"}).status, 2);
}

}  // namespace
}  // namespace quenz_brolt
