// Every committed corpus file through its fuzz target, in the regular
// build: a finding fixed once stays fixed.
#include "fuzz/fuzz_support.hpp"
#include "fuzz/targets.hpp"

#include "util/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <vector>

namespace quenz_brolt::fuzz {

// Runs each target in TARGETS as its own test over the corpus folder that bears its name. The
// googletest printer finds PrintTo through the argument's namespace, which is why it stands
// outside the unnamed one.
void PrintTo(const NamedTarget& target, std::ostream* os) { *os << target.name; }

namespace {

namespace fs = std::filesystem;

class CorpusReplay : public ::testing::TestWithParam<NamedTarget> {};

TEST_P(CorpusReplay, EveryFileKeepsTheInvariants) {
  prepare_process();
  // A broken invariant then arrives as InvariantBroken, so the loop can report the file and go on
  // to the next.
  throw_on_broken_invariant();
  const fs::path folder = fs::path(QB_FUZZ_CORPUS_DIR) / GetParam().name;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the run order stable.
  std::sort(files.begin(), files.end());
  // Without this, an empty folder would pass with nothing run.
  ASSERT_FALSE(files.empty()) << "no seed in " << folder;
  for (const fs::path& file : files) {
    const auto bytes = util::read_file(file);
    ASSERT_TRUE(bytes.has_value()) << file;
    try {
      GetParam().run(*bytes);
    } catch (const InvariantBroken& e) {
      ADD_FAILURE() << file.filename().string() << ": " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << file.filename().string() << ": unexpected " << e.what();
    }
  }
}

// googletest accepts only letters, digits and underscores in these names, so target names must
// keep to them.
INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(TARGETS),
                         [](const ::testing::TestParamInfo<NamedTarget>& target) { return std::string(target.param.name); });

}  // namespace
}  // namespace quenz_brolt::fuzz
