/*
 * Checks the helpers behind the saved scan documents: merging new results over old ones, taking a
 * list out of a reply, confining the data folder to the repository and writing JSON. Most tests
 * walk a table of inputs and expected results, and merged JSON is compared as compact text so that
 * key order counts as well as values. The folder and writer tests work in temporary folders and
 * also check what must stay untouched after a refusal.
 */
#include "core/scans/scan_output.hpp"

#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::core::scans::vektan_sweeps::detail {
namespace {

using testing::TempDir;
using util::Json;

std::string compact(const Json& value) { return util::to_json_compact(value); }

// --------------------------------------------------------------- merging

TEST(DeepMerge, LaysUpdatesOverBaseKeepingKeyOrder) {
  struct Case {
    const char* base;
    const char* updates;
    const char* merged;
  };
  // Objects present on both sides merge level by level; anything else is replaced whole, so [5]
  // over [1, 2] gives [5], and null overwrites 2. Known keys keep their place from the base and
  // new ones follow: a, l, s, then n.
  const Case cases[] = {
      {R"({"a": {"x": 1, "y": 2}, "l": [1, 2], "s": "text"})", R"({"a": {"y": 3, "z": 4}, "l": [5], "n": true})",
       R"({"a": {"x": 1, "y": 3, "z": 4}, "l": [5], "s": "text", "n": true})"},
      {R"({"k": {"deep": {"p": 1, "q": 2}}, "t": 0})", R"({"t": 1, "k": {"deep": {"q": null, "r": 3}}})",
       R"({"k": {"deep": {"p": 1, "q": null, "r": 3}}, "t": 1})"},
      {R"({"d": {"x": 1}, "v": 5})", R"({"d": "flat", "v": {"now": "object"}})",
       R"({"d": "flat", "v": {"now": "object"}})"},
      {R"({"keep": 1})", R"({})", R"({"keep": 1})"},
      {R"({})", R"({"new": [1]})", R"({"new": [1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const Json base = Json::parse(c.base);
    const Json updates = Json::parse(c.updates);
    EXPECT_EQ(compact(deep_merge(base, updates)), c.merged);
    // The merge must leave both arguments as they were, hence the comparison with a fresh parse.
    EXPECT_EQ(compact(base), compact(Json::parse(c.base)));
    EXPECT_EQ(compact(updates), compact(Json::parse(c.updates)));
  }
}

// The count is the number of incoming keys the old section already had: with a and b stored and b
// and c incoming it is 1, for b. A section missing on either side, or an old one that is not an
// object, counts as empty.
TEST(MergeDictSection, MergesEntriesAndCountsTheReanalysedOnes) {
  struct Case {
    const char* existing;
    const char* incoming;
    const char* section;
    long long count;
  };
  const Case cases[] = {
      {R"({"files": {"a": {"path": "a"}, "b": {"path": "b", "imports": {"x": 1}}}})",
       R"({"files": {"b": {"path": "b", "symbols": []}, "c": {"path": "c"}}})",
       R"({"a": {"path": "a"}, "b": {"path": "b", "imports": {"x": 1}, "symbols": []}, "c": {"path": "c"}})", 1},
      {R"({"symbols": {}})", R"({"files": {"a": {"path": "a"}}})", R"({"a": {"path": "a"}})", 0},
      {R"({})", R"({})", R"({})", 0},
      {R"({"files": ["not", "an", "object"]})", R"({"files": {"a": {}}})", R"({"a": {}})", 0},
      {R"({"files": {"a": {"path": "a"}}})", R"({})", R"({"a": {"path": "a"}})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    const auto [section, count] = merge_dict_section(Json::parse(c.existing), Json::parse(c.incoming), "files");
    EXPECT_EQ(compact(section), c.section);
    EXPECT_EQ(count, c.count);
  }
}

// --------------------------------------------------------- replies, inputs

TEST(ReplyList, WrongShapesAreNoResult) {
  // A successful reply without the key gives an empty list, which differs from no value. No value
  // stands for a failure, data that is not an object, something other than a list under the key,
  // or a success flag that is not a boolean, such as "yes".
  struct Case {
    const char* result;
    const char* list;  // nullptr: none
  };
  const Case cases[] = {
      {R"({"success": true, "data": {"files": [{"path": "a"}]}})", R"([{"path": "a"}])"},
      {R"({"success": true, "data": {"other": 1}})", "[]"},
      {R"({"success": false, "error": "down"})", nullptr},
      {R"({"success": true, "data": ["files"]})", nullptr},
      {R"({"success": true, "data": null})", nullptr},
      {R"({"success": true, "data": {"files": {"a": 1}}})", nullptr},
      {R"({"success": "yes", "data": {"files": []}})", nullptr},
      {R"([1, 2])", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const auto list = reply_list(Json::parse(c.result), "files");
    if (c.list) {
      ASSERT_TRUE(list.has_value());
      EXPECT_EQ(compact(*list), c.list);
    } else {
      EXPECT_FALSE(list.has_value());
    }
  }
}

TEST(CheckDataDir, AcceptsOnlyFoldersInsideTheRepository) {
  TempDir top;
  const fs::path repo = top / "repo";
  fs::create_directories(repo / "data");
  // The name repo2 starts with the text of repo, so a plain string prefix test would accept it.
  // The link below looks inside by name but leads to the parent of the repository.
  fs::create_directories(top / "repo2");
  fs::create_symlink(top.path(), repo / "escape");
  struct Case {
    fs::path data_dir;
    bool inside;
  };
  // The folder need not exist yet, as the first case shows. In the last case the explicit length 6
  // keeps the NUL byte; without it the text would end at "/da" and name an ordinary folder.
  const Case cases[] = {
      {repo / ".analysis/p-1/data", true},
      {repo, true},
      {repo / "data/../data", true},
      {repo / "../outside", false},
      {top / "repo2/data", false},
      {repo / "escape/data", false},
      {fs::path("/"), false},
      {fs::path(repo.string() + std::string("/da\0ta", 6)), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_dir.string());
    const auto error = check_data_dir(repo, c.data_dir);
    EXPECT_EQ(!error.has_value(), c.inside);
  }
  testing::CwdGuard cwd(repo);
  EXPECT_FALSE(check_data_dir(repo, "data").has_value());
  // The message shows a tidied path: the leading "./" and the final slash are gone, the ".."
  // stays.
  EXPECT_EQ(check_data_dir(repo, "./../x/"), "Data folder must be inside the repository root: ../x");
}

// ------------------------------------------------------------ JSON writer

TEST(WriteJson, WritesAsciiIndentedJsonWithoutFinalLineEnd) {
  TempDir dir;
  const fs::path path = dir / "a/b/out.json";
  write_json(Json::parse(R"({"name": "\u00e9", "list": [1, {}], "empty": []})"), path, dir.path());
  EXPECT_EQ(dir.read("a/b/out.json"), R"({
  "name": "\u00e9",
  "list": [
    1,
    {}
  ],
  "empty": []
})");
  // A shorter second document must replace the first one completely, with no tail of the old text.
  write_json(Json::array(), path, dir.path());
  EXPECT_EQ(dir.read("a/b/out.json"), "[]");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "a/b")) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file stays behind";
}

TEST(WriteJson, UnwritablePlaceIsAnError) {
  TempDir dir;
  dir.write("file", "x");
  EXPECT_THROW(write_json(Json::object(), dir / "file/out.json", dir.path()), util::OsError);
  EXPECT_EQ(dir.read("file"), "x");
}

// A document the user made read-only is an error, not replaced by the rename.
TEST(WriteJson, ReadOnlyDocumentIsAnError) {
  TempDir repo;
  const fs::path data = repo / "data";
  const fs::path status = repo.write("data/vektan-status.json", "{\"mode\": \"theirs\"}");
  ::chmod(status.c_str(), 0444);
  // A rename needs write access to the folder, not to the file, so mode 0444 alone would not stop
  // it. The callback returns an empty string for the expected error and otherwise what happened;
  // no value means the check could not run here.
  const auto problems = testing::where_permissions_bind(data, [&]() -> std::string {
    try {
      write_json(Json::object(), status, repo.path());
      return "replaced";
    } catch (const util::OsError& e) {
      const std::string expected = "Could not write " + status.string() + ": Permission denied";
      return e.what() == expected ? "" : e.what();
    }
  });
  if (!problems) GTEST_SKIP() << "cannot switch to an unprivileged user here";
  EXPECT_EQ(*problems, "");
  EXPECT_EQ(repo.read("data/vektan-status.json"), "{\"mode\": \"theirs\"}");
}

TEST(WriteJson, NeverWritesThroughALinkOutOfTheRepository) {
  const struct {
    const char* link;    // below the repository
    const char* target;  // below the outside folder
  } cases[] = {
      {"data/out.json", "theirs.json"},
      {"data/out.json", "missing.json"},
      {"data", "missing-folder"},
  };
  for (const auto& c : cases) {
    TempDir repo, outside;
    outside.write("theirs.json", "{\"theirs\": true}\n");
    fs::create_directories(repo / "data");
    // create_symlink fails on a taken name, so the empty data folder just made has to go when the
    // link replaces it. For the two out.json links there is nothing to remove.
    fs::remove(repo / c.link);
    fs::create_symlink(outside / c.target, repo / c.link);
    const fs::path path = repo / "data/out.json";
    try {
      write_json(Json::object(), path, repo.path());
      ADD_FAILURE() << "written through " << c.link;
    } catch (const util::OsError& e) {
      EXPECT_EQ(e.what(), "Could not write " + path.string() + ": it leads outside the repository") << c.link;
    }
    EXPECT_EQ(outside.read("theirs.json"), "{\"theirs\": true}\n") << c.link;
    // Opening a dangling link for writing would create its target, so a missing target must still
    // be missing afterwards.
    EXPECT_FALSE(outside.exists("missing.json")) << c.link;
    EXPECT_FALSE(outside.exists("missing-folder")) << c.link;
  }
}

}  // namespace
}  // namespace quenz_brolt::core::scans::vektan_sweeps::detail
