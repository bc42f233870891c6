/*
 * Checks that a project path is resolved to a real folder, and that a rejected one ends in an
 * ExitRequest with one error message. The message goes to the console if the caller passes one,
 * and to the log otherwise.
 */
#include "core/console_aids.hpp"

#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace quenz_brolt::core::console_aids {
namespace {

using testing::TempDir;

TEST(ValidateProjectPath, ResolvesFolders) {
  TempDir dir;
  dir.write("sub/file.txt", "");
  fs::create_directory_symlink(dir / "sub", dir / "link");
  // Relative and empty paths resolve against the working directory, so it must be the temporary
  // folder first.
  const testing::CwdGuard cwd(dir.path());
  EXPECT_EQ(validate_project_path("."), dir.path());
  EXPECT_EQ(validate_project_path(""), dir.path());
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
  // Messages name the absolute, normalised path: "missing/../gone" is reported as "gone" in the
  // working folder, although "missing" does not exist.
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
      EXPECT_TRUE(log.records().empty());
    }
    // The first capture ended with the block above, so this one holds only the record of the call
    // without a console.
    util::log::Capture log;
    EXPECT_THROW(validate_project_path(c.path), util::ExitRequest);
    ASSERT_EQ(log.records().size(), 1u);
    EXPECT_EQ(log.records()[0].logger, "quenz_brolt.core.console_aids");
    EXPECT_EQ(log.records()[0].level, util::log::Level::Error);
    EXPECT_EQ(log.records()[0].message, c.message);
  }
}

}  // namespace
}  // namespace quenz_brolt::core::console_aids
