/*
 * Checks the helpers that turn command-line input into a usable value or end the command: project
 * path, output folder, primary language and mode. A refused value throws util::ExitRequest, and
 * its text goes to the console if one is passed, otherwise to the log. The path and folder tests
 * first make a temporary folder the working folder, since relative paths and branch detection
 * depend on it. The rejection helper runs a refused call and hands back the console text, so one
 * comparison covers the exit and the wording.
 */
#include "core/analysis/console_aids.hpp"

#include "core/analysis/git.hpp"
#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace quenz_brolt::core::analysis::console_aids {
namespace {

using testing::TempDir;

TEST(ValidateProjectPath, ResolvesFolders) {
  TempDir dir;
  dir.write("sub/file.txt", "");
  // The link must come back as its target, so the result is a resolved path and not merely an
  // absolute one.
  fs::create_directory_symlink(dir / "sub", dir / "link");
  const testing::CwdGuard cwd(dir.path());
  EXPECT_EQ(validate_project_path("."), dir.path());
  // An empty path means the working folder, just as a single dot does.
  EXPECT_EQ(validate_project_path(""), dir.path());
  // The dots and the trailing slash both have to go: a path that ends in a slash does not compare
  // equal to one without it.
  EXPECT_EQ(validate_project_path("sub/../sub/"), dir / "sub");
  EXPECT_EQ(validate_project_path("link"), dir / "sub");
  EXPECT_EQ(validate_project_path(dir / "sub"), dir / "sub");
}

TEST(ValidateProjectPath, RejectsOnTheConsoleOrInTheLog) {
  TempDir dir;
  dir.write("file.txt", "");
  const testing::CwdGuard cwd(dir.path());
  struct Case {
    const char* path;
    std::string message;
  };
  // Messages show the resolved absolute path, not the text given: missing/../gone is reported as
  // gone below the working folder, although missing does not exist.
  const Case cases[] = {
      {"file.txt", "Project path is not a directory: " + (dir / "file.txt").string()},
      {"missing/../gone", "Project path does not exist: " + (dir / "gone").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    {
      std::ostringstream out;
      util::Console console(out, false);
      util::log::Capture log;
      try {
        validate_project_path(c.path, &console);
        ADD_FAILURE() << "accepted";
      } catch (const util::ExitRequest& e) {
        EXPECT_EQ(e.status(), 1);
      }
      EXPECT_EQ(out.str(), "Error: " + c.message + "\n");
      // A rejection is reported once: what the console shows is not logged as well.
      EXPECT_TRUE(log.records().empty());
    }
    // The first capture ended with its block, so this one holds just the record of the call
    // without a console.
    util::log::Capture log;
    EXPECT_THROW(validate_project_path(c.path), util::ExitRequest);
    ASSERT_EQ(log.records().size(), 1u);
    // The logger name has no analysis part although the namespace has one; filters by logger name
    // depend on this spelling.
    EXPECT_EQ(log.records()[0].logger, "quenz_brolt.core.console_aids");
    EXPECT_EQ(log.records()[0].level, util::log::Level::Error);
    EXPECT_EQ(log.records()[0].message, c.message);
  }
}

// The message a rejected call shows on a console.
std::string rejection(const std::function<void(util::Console*)>& call) {
  std::ostringstream out;
  util::Console console(out, false);
  try {
    call(&console);
    // ADD_FAILURE does not leave the helper, so the caller still compares the text and shows what
    // was printed.
    ADD_FAILURE() << "accepted";
  } catch (const util::ExitRequest& e) {
    EXPECT_EQ(e.status(), 1);
  }
  return out.str();
}

TEST(ResolveOutputDir, GivenFoldersNeedNoGit) {
  TempDir plain;
  const testing::CwdGuard cwd(plain.path());
  // PATH names a folder without programs, so a call that needed git could not find it.
  const testing::EnvGuard no_git("PATH", plain.path().string());
  // The exact text wiki as third argument selects the wiki folder: the second argument if it has
  // text, else wiki. An analysis folder given as well has no effect.
  EXPECT_EQ(resolve_output_dir(std::nullopt, std::nullopt, "wiki"), fs::path("wiki"));
  EXPECT_EQ(resolve_output_dir(".analysis/proj-001", std::nullopt, "wiki"), fs::path("wiki"));
  EXPECT_EQ(resolve_output_dir(std::nullopt, "docs/wiki", "wiki"), fs::path("docs/wiki"));
  EXPECT_EQ(resolve_output_dir(std::nullopt, "", "wiki"), fs::path("wiki"));
  EXPECT_EQ(resolve_output_dir(".analysis/proj-001"), fs::path(".analysis/proj-001/data"));
  // Wiki with a capital is not the wiki choice, so docs/wiki is ignored and the result is data
  // below the analysis folder.
  EXPECT_EQ(resolve_output_dir(".analysis/proj-001", "docs/wiki", "Wiki"), fs::path(".analysis/proj-001/data"));
  // An empty analysis folder counts as none, and false as fourth argument gives this message in
  // place of a branch lookup.
  EXPECT_EQ(rejection([](util::Console* c) { resolve_output_dir("", std::nullopt, "analysis", false, c); }),
            "Error: Analysis directory required. Use --analysis-dir to specify.\n");
}

TEST(ResolveOutputDir, DetectsTheFolderOfTheAnalysisBranch) {
  testing::GitRepo repo;
  repo.commit("init");
  const testing::CwdGuard cwd(repo.path());
  // Cleared so that a value inherited from the caller's environment cannot stand in for the branch
  // of the repository.
  const testing::EnvGuard env(git::ANALYSIS_BRANCH_ENV, std::nullopt);
  const std::string not_analysis = "Error: Not on analysis branch. Use --analysis-dir to specify.\n";
  const std::string no_folder = "Error: Could not detect analysis folder from branch\n";
  EXPECT_EQ(rejection([](util::Console* c) { resolve_output_dir(std::nullopt, std::nullopt, "analysis", true, c); }),
            not_analysis);
  repo.branch("analysis/demo-20251229-143000");
  EXPECT_EQ(resolve_output_dir(), fs::path(".analysis/demo-20251229-143000/data"));
  // The commit stays the same, but HEAD names no branch now, which gives the same message as being
  // on main.
  repo.detach();
  EXPECT_EQ(rejection([](util::Console* c) { resolve_output_dir(std::nullopt, std::nullopt, "analysis", true, c); }),
            not_analysis);
  struct Case {
    const char* branch;
    std::string result;  // the folder, or the rejection
  };
  // The part after analysis/ becomes a folder name, so an empty one, one that climbs out with ..
  // and one that starts with a slash are refused; joined to .analysis, a path with a leading slash
  // would replace it.
  const Case cases[] = {
      {"analysis/web-20260101-000000", ".analysis/web-20260101-000000/data"},
      {"analysis/", no_folder},
      {"analysis/../../x", no_folder},
      {"analysis//elsewhere/x", no_folder},
      {"feature/x", not_analysis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    // HEAD is still detached here, so the variable alone decides the outcome.
    const testing::EnvGuard set(git::ANALYSIS_BRANCH_ENV, c.branch);
    if (c.result.rfind("Error: ", 0) == 0) {
      EXPECT_EQ(rejection([](util::Console* console) {
                  resolve_output_dir(std::nullopt, std::nullopt, "analysis", true, console);
                }),
                c.result);
    } else {
      EXPECT_EQ(resolve_output_dir(), fs::path(c.result));
    }
  }
}

TEST(DetectPrimaryLanguage, MostCountedFirstCountedOnTies) {
  struct Case {
    std::vector<std::string> extensions;
    const char* language;
  };
  // The row .TS and .py counts one each, so the first one wins, and it shows that upper case is
  // accepted. In .v, .cr, .cr the later language wins by two to one. A name without its dot, such
  // as py, is not recognised.
  const Case cases[] = {
      {{".py", ".py", ".ts"}, "python"},
      {{".go", ".go", ".go", ".py"}, "go"},
      {{}, "unknown"},
      {{".txt", ".md"}, "unknown"},
      {{"py"}, "unknown"},
      {{".TS", ".py"}, "typescript"},
      {{".R"}, "r"},
      {{".h", ".hpp", ".cc"}, "cpp"},
      {{".v", ".cr", ".cr"}, "crystal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_primary_language(c.extensions), c.language) << util::join(c.extensions, " ");
  }
}

TEST(ValidateVektanMode, OnlyTheThreeModes) {
  // An accepted mode comes back unchanged; the next loop shows that case matters.
  for (const char* mode : {"cli", "mcp", "auto"}) EXPECT_EQ(validate_vektan_mode(mode), mode);
  for (const char* mode : {"CLI", "", "daemon"}) {
    EXPECT_EQ(rejection([mode](util::Console* c) { validate_vektan_mode(mode, c); }),
              "Error: Invalid mode '" + std::string(mode) + "'. Use: cli, mcp, or auto\n");
  }
  util::log::Capture log;
  EXPECT_THROW(validate_vektan_mode("CLI"), util::ExitRequest);
  EXPECT_EQ(log.messages(util::log::Level::Error),
            std::vector<std::string>{"Invalid mode 'CLI'. Use: cli, mcp, or auto"});
}

}  // namespace
}  // namespace quenz_brolt::core::analysis::console_aids
