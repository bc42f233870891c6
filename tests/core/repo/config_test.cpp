/*
 * Checks how Config turns memory/config.json into settings. A table of file contents is written,
 * row by row, into a fresh temporary folder, the process moves there, and the four resulting
 * fields are compared. Later tests cover a folder in the file's place, an explicit root against
 * the working folder, and a document that is already parsed. The working-folder guard has to exist
 * before a Config without arguments is built, since that form reads below the current folder.
 */
#include "core/repo/config.hpp"

#include "support/support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace quenz_brolt::core::repo {
namespace {

using quenz_brolt::testing::CwdGuard;
using quenz_brolt::testing::TempDir;

// Expected whenever the file gives no usable mapping. A usable one replaces it whole: with only
// powerful and fast given, no balanced entry is filled in.
const TierMapping INHERITED{{"fast", "inherited"}, {"balanced", "inherited"}, {"powerful", "inherited"}};

TEST(Config, ReadsLenientlyWithDefaults) {
  struct Case {
    const char* label;
    std::optional<std::string> file;  // none: no file
    long long max_iterations;
    TierMapping tier_mapping;
    double check_timeout;
    double list_timeout;
  };
  const Case cases[] = {
      {"no file", std::nullopt, 10, INHERITED, 5, 60},
      {"empty file", "", 10, INHERITED, 5, 60},
      {"broken JSON", "{\"workflows\": {\"max_iterations\": 3", 10, INHERITED, 5, 60},
      {"not an object", "[1, 2]", 10, INHERITED, 5, 60},
      {"sections missing", R"({"project": {"type": "personal"}})", 10, INHERITED, 5, 60},
      {"sections not objects", R"({"workflows": 3, "swarm": [], "git": "x"})", 10, INHERITED, 5, 60},
      {"every setting",
       R"({"workflows": {"max_iterations": 3},
           "swarm": {"tier_mapping": {"powerful": "big", "fast": "small"}},
           "git": {"checkTimeout": 2.5, "listTimeout": 120}})",
       3, {{"powerful", "big"}, {"fast", "small"}}, 2.5, 120},
      {"a whole float", R"({"workflows": {"max_iterations": 4.0}})", 4, INHERITED, 5, 60},
      {"zero iterations is kept", R"({"workflows": {"max_iterations": 0}})", 0, INHERITED, 5, 60},
      {"values of the wrong kind",
       R"({"workflows": {"max_iterations": "3"},
           "swarm": {"tier_mapping": {"fast": 1}},
           "git": {"checkTimeout": true, "listTimeout": "60"}})",
       10, INHERITED, 5, 60},
      {"values out of range",
       R"({"workflows": {"max_iterations": 2.5},
           "swarm": {"tier_mapping": "fast"},
           "git": {"checkTimeout": 0, "listTimeout": -1}})",
       10, INHERITED, 5, 60},
      {"an empty tier mapping is kept", R"({"swarm": {"tier_mapping": {}}})", 10, {}, 5, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // Declared after dir, so it is destroyed first, while the folder object is still alive.
    CwdGuard cwd(dir.path());
    if (c.file) dir.write("memory/config.json", *c.file);
    const Config config;
    EXPECT_EQ(config.max_iterations, c.max_iterations);
    EXPECT_EQ(config.tier_mapping, c.tier_mapping);
    // Exact comparison of doubles works here because 2.5, 5, 60 and 120 have exact binary forms.
    EXPECT_EQ(config.git_check_timeout, c.check_timeout);
    EXPECT_EQ(config.git_list_timeout, c.list_timeout);
  }
}

TEST(Config, AFolderInPlaceOfTheFileGivesDefaults) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  // The path exists but cannot be read as a file, unlike the missing file in the table above.
  std::filesystem::create_directories(dir / "memory/config.json");
  EXPECT_EQ(Config().max_iterations, 10);
}

TEST(Config, ReadsTheRootGivenOrAParsedDocument) {
  TempDir root;
  TempDir elsewhere;
  CwdGuard cwd(elsewhere.path());
  root.write("memory/config.json", R"({"workflows": {"max_iterations": 3}, "swarm": {"tier_mapping": {"fast": "small"}}})");
  // The two roots hold different numbers, 3 and 7, so the result shows which file was read.
  elsewhere.write("memory/config.json", R"({"workflows": {"max_iterations": 7}})");
  const Config of_root(root.path());
  EXPECT_EQ(of_root.max_iterations, 3);
  EXPECT_EQ(of_root.tier_mapping, (TierMapping{{"fast", "small"}}));
  EXPECT_EQ(Config().max_iterations, 7);

  EXPECT_EQ(Config::from_document(nlohmann::ordered_json::parse(R"({"git": {"checkTimeout": 1.5}})")).git_check_timeout,
            1.5);
  // Valid JSON that is no object gives the same defaults as a file with such content.
  const Config from_list = Config::from_document(nlohmann::ordered_json::array());
  EXPECT_EQ(from_list.max_iterations, 10);
  EXPECT_EQ(from_list.tier_mapping, INHERITED);
}

}  // namespace
}  // namespace quenz_brolt::core::repo
