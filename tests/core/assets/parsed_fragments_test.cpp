#include "core/assets/parsed_fragments.hpp"

#include "core/assets/prompts.hpp"
#include "core/assets/templates.hpp"
#include "support/support.hpp"
#include "util/clock.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace quenz_brolt::core::assets {
namespace {

using namespace std::chrono_literals;

// Sets a file's or folder's modification time to 2020 (its change time
// becomes now).
void make_old(const fs::path& path) {
  const struct timespec times[2] = {{1577836800, 0}, {1577836800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// An asset tree of its own with the fragment prompts/demo/01-intro.md.
class ParsedFragments : public ::testing::Test {
 protected:
  ParsedFragments() { write("01-intro.md", "---\ntitle: First\n---\nBody one.\n"); }
  void write(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(util::write_file(folder / name, text));
  }
  testing::TempDir tree;
  fs::path folder = tree.path() / "prompts" / "demo";
  ScopedAssetsBase assets{tree.path()};
};

TEST_F(ParsedFragments, AnUnchangedFileIsParsedOnce) {
  make_old(folder / "01-intro.md");
  // Long after the file's times: its stamp is settled.
  const util::FixedClock later(std::chrono::system_clock::now() + 1h);
  const auto first = load_parsed_fragment("demo", "01-intro");
  const auto second = load_parsed_fragment("demo", "01-intro");
  EXPECT_EQ(first, second) << "the kept record is shared";
  EXPECT_EQ(first->title, "First");
  EXPECT_EQ(first->content, "Body one.\n");
}

// Each edit must be seen by the next request, kept record or not.
TEST_F(ParsedFragments, AnEditedFileIsReadAgain) {
  const fs::path file = folder / "01-intro.md";
  const util::FixedClock later(std::chrono::system_clock::now() + 1h);
  struct Edit {
    const char* what;
    std::function<void()> change;
    const char* title;
  } edits[] = {
      // Same size, so only the times tell.
      {"in place", [&] { write("01-intro.md", "---\ntitle: Fixed\n---\nBody one.\n"); }, "Fixed"},
      {"longer", [&] { write("01-intro.md", "---\ntitle: Longer one\n---\nBody one.\n"); }, "Longer one"},
      {"replaced by a rename",
       [&] {
         write("new.tmp", "---\ntitle: Renamed\n---\nBody one.\n");
         fs::rename(folder / "new.tmp", file);
       },
       "Renamed"},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    make_old(file);
    const auto before = load_parsed_fragment("demo", "01-intro");
    ASSERT_EQ(before, load_parsed_fragment("demo", "01-intro")) << "kept";
    edit.change();
    const auto after = load_parsed_fragment("demo", "01-intro");
    EXPECT_NE(after, before);
    EXPECT_EQ(after->title, edit.title);
  }
  fs::remove(file);
  EXPECT_THROW(load_parsed_fragment("demo", "01-intro"), util::NotFoundError);
}

TEST_F(ParsedFragments, AFileChangedWithinTheRacyWindowIsNotKept) {
  // Written just now: a change in the same clock tick could leave its stamp
  // as it is, so it is read again until its times lie two seconds back.
  const std::size_t kept = detail::kept_fragment_count();
  const auto first = load_parsed_fragment("demo", "01-intro");
  EXPECT_NE(first, load_parsed_fragment("demo", "01-intro"));
  EXPECT_EQ(detail::kept_fragment_count(), kept);
  const auto stamp = util::file_stamp(folder / "01-intro.md");
  ASSERT_TRUE(stamp);
  const auto written = std::chrono::system_clock::time_point(std::chrono::nanoseconds(stamp->ctime));
  EXPECT_FALSE(util::is_settled(*stamp, written + 1s));
  EXPECT_TRUE(util::is_settled(*stamp, written + 3s));
}

TEST_F(ParsedFragments, ABareStageNumberIsLookedUpEachTime) {
  make_old(folder / "01-intro.md");
  const util::FixedClock later(std::chrono::system_clock::now() + 1h);
  const auto first = load_parsed_fragment("demo", "01");
  EXPECT_EQ(first->title, "First");
  // A file of the bare number's own comes first once it exists.
  write("01.md", "---\ntitle: Own\n---\n");
  EXPECT_EQ(load_parsed_fragment("demo", "01")->title, "Own");
  EXPECT_THROW(load_parsed_fragment("demo", "../demo/01-intro"), util::NotFoundError);
}

TEST_F(ParsedFragments, AParseErrorIsNotKept) {
  write("02-bad.md", "---\ncontext:\n  static: [1]\n---\n");
  make_old(folder / "02-bad.md");
  const util::FixedClock later(std::chrono::system_clock::now() + 1h);
  const std::size_t kept = detail::kept_fragment_count();
  EXPECT_THROW(load_parsed_fragment("demo", "02-bad"), util::TypeError);
  EXPECT_THROW(load_parsed_fragment("demo", "02-bad"), util::TypeError);
  EXPECT_EQ(detail::kept_fragment_count(), kept);
}

TEST_F(ParsedFragments, StageOrderFollowsTheFolder) {
  write("02-next.md", "next\n");
  make_old(folder);
  const util::FixedClock later(std::chrono::system_clock::now() + 1h);
  EXPECT_EQ(get_stage_order("demo"), (std::vector<std::string>{"01-intro", "02-next"}));
  write("01b-more.md", "more\n");
  EXPECT_EQ(get_stage_order("demo"), (std::vector<std::string>{"01-intro", "01b-more", "02-next"}));
  fs::remove(folder / "02-next.md");
  make_old(folder);
  EXPECT_EQ(get_stage_order("demo"), (std::vector<std::string>{"01-intro", "01b-more"}));

  // A link's target can go without its folder changing.
  testing::TempDir elsewhere;
  ASSERT_TRUE(util::write_file(elsewhere.path() / "target.md", "linked\n"));
  fs::create_symlink(elsewhere.path() / "target.md", folder / "03-linked.md");
  make_old(folder);
  EXPECT_EQ(get_stage_order("demo"), (std::vector<std::string>{"01-intro", "01b-more", "03-linked"}));
  fs::remove(elsewhere.path() / "target.md");
  EXPECT_EQ(get_stage_order("demo"), (std::vector<std::string>{"01-intro", "01b-more"}));
  fs::remove_all(folder);
  EXPECT_TRUE(get_stage_order("demo").empty());
}

}  // namespace
}  // namespace quenz_brolt::core::assets
