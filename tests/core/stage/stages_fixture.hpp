// A git repository as the working folder over the stage fixture asset tree
// (tests/data/stages), with the indexer mode cached and captured streams.
#pragma once

#include "core/assets/templates.hpp"
#include "core/stage/stages.hpp"
#include "support/support.hpp"
#include "util/console.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace quenz_brolt::core::stage {

class StagesFixture : public ::testing::Test {
 protected:
  StagesFixture() {
    repo.write("memory/config.json",
               R"({"tools": {"vektan": {"mode": "none", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
  }

  // Writes a feature state for specs/<name>, creating the folder.
  void feature_state(const std::string& name, const std::string& json) const {
    repo.write("specs/" + name + "/.state/state.json", json);
  }
  std::string state_text(const std::string& name) const { return repo.dir().read("specs/" + name + "/.state/state.json"); }

  StageIo io() { return StageIo{.out = &out, .console = &console, .err_console = &err_console}; }
  void clear() {
    out.str("");
    console_out.str("");
    err_out.str("");
  }

  testing::GitRepo repo;
  testing::CwdGuard cwd{repo.path()};
  assets::ScopedAssetsBase assets{std::filesystem::path(QB_TEST_DATA_DIR) / "stages"};
  std::ostringstream out;
  std::ostringstream console_out;
  std::ostringstream err_out;
  util::Console console{console_out, false};
  util::Console err_console{err_out, false};
};

}  // namespace quenz_brolt::core::stage
