/*
 * Pins the fixed search tables of the sweeps and the shape of the deep-dive result. The tables are
 * flattened to text and compared whole, so a changed, moved or missing entry fails with a readable
 * difference. The result is compared as compact JSON text, key order included. The tests share no
 * state and can run in any order.
 */
#include "core/scans/vektan_sweeps.hpp"

#include "core/indexer/vektan_results.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::core::scans {
namespace {

using namespace vektan_sweeps;

// The separator is empty only while out is empty, so the items end up parted by one blank with
// none at either end: a and b give "a b".
std::string joined(const auto& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : " ") + std::string(item);
  return out;
}

TEST(VektanSweepsTables, CategoryPatternsInSearchOrder) {
  std::string table;
  std::size_t patterns = 0;
  for (const auto& [category, list] : CATEGORY_PATTERNS) {
    table += std::string(category) + ": " + joined(list) + "\n";
    // The list sizes add up to 4+4+5+4+4+3+3+3+3+2+2+2 = 39, the count checked at the end.
    patterns += list.size();
  }
  EXPECT_EQ(table, R"(controllers: %Controller %Controllers %Handler %Handlers
services: %Service %Services %Manager %Managers
repositories: %Repository %Repositories %Repo %Store %Dao
models: %Model %Entity %Dto %DTO
utils: %Util %Utils %Helper %Helpers
middleware: %Middleware %Filter %Interceptor
validators: %Validator %Validators %Schema
exceptions: %Exception %Error %Errors
interfaces: I% %Interface %Contract
factories: %Factory %Builder
providers: %Provider %Providers
guards: %Guard %Guards
)");
  EXPECT_EQ(patterns, 39u);
}

TEST(VektanSweepsTables, FileGlobs) {
  EXPECT_EQ(joined(CONFIG_PATTERNS),
            "**/*.json **/*.yaml **/*.yml **/*.toml **/*.env* **/*.ini **/*.cfg **/*.config **/config/** "
            "**/settings/**");
  EXPECT_EQ(joined(TEST_PATTERNS),
            "**/test_*.py **/*_test.py **/*.test.ts **/*.spec.ts **/*.test.js **/*.spec.js **/*Test.java "
            "**/*Tests.java **/*Test.cs **/*Tests.cs **/*_test.go **/*_test.rs **/tests/** **/test/** "
            "**/__tests__/**");
  EXPECT_EQ(indexer::vektan_results::MIN_PATTERN_OCCURRENCES, 2);
  EXPECT_EQ(indexer::vektan_results::MIN_PATTERN_LENGTH, 3);
  EXPECT_EQ(indexer::vektan_results::MAX_PATTERN_LENGTH, 20);
}

TEST(DeepDiveScanResult, WritesOnlyTheMembersSet) {
  DeepDiveScanResult failure;
  failure.error = "Lock timeout";
  EXPECT_EQ(util::to_json_compact(failure.to_dict()), R"({"success": false, "error": "Lock timeout"})");
  DeepDiveScanResult done;
  done.success = true;
  done.files_analyzed = 2;
  // Zero is a value that was set, so it must be written, unlike the members the failure above
  // leaves out.
  done.symbols_analyzed = 0;
  done.files_merged = 3;
  done.symbols_merged = 1;
  done.output = "/r/data/deep-dive-patterns.json";
  EXPECT_EQ(util::to_json_compact(done.to_dict()),
            R"({"success": true, "files_analyzed": 2, "symbols_analyzed": 0, "files_merged": 3, "symbols_merged": 1, "output": "/r/data/deep-dive-patterns.json"})");
}

}  // namespace
}  // namespace quenz_brolt::core::scans
