// One text as every kind of state file: the readers of the state store, the
// workflow sensing and the stage detection refuse it with their own errors
// or read it; an update of a feature state keeps the records it found; and
// a JSON value the strict reader reads is written back the same.
#include "fuzz/fuzz_support.hpp"
#include "fuzz/targets.hpp"

#include "core/store/flow_sensing.hpp"
#include "core/stage/stage_status.hpp"
#include "core/stage/stages.hpp"
#include "core/store/state.hpp"
#include "support/support.hpp"
#include "util/console.hpp"
#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

namespace quenz_brolt::fuzz {

namespace {

namespace fs = std::filesystem;
using util::Json;

// Runs a reader; the errors a reader of outside files may raise are answers.
template <typename Read>
void read_or_refuse(const char* what, Read read) {
  try {
    read();
  } catch (const util::InvalidValueError&) {
  } catch (const util::NotFoundError&) {
  } catch (const util::OsError&) {
  } catch (const std::exception& e) {
    broken(std::string(what) + " raised " + e.what());
  }
}

void writer_reads_back(std::string_view input) {
  Json value;
  try {
    value = util::parse_json(input);
  } catch (const util::JsonParseError&) {
    return;
  }
  for (const int indent : {-1, 2}) {
    std::string text;
    try {
      text = indent < 0 ? util::to_json_compact(value) : util::to_json(value, indent);
    } catch (const std::exception& e) {
      broken(std::string("the writer refuses what the reader read: ") + e.what());
    }
    try {
      check(util::parse_json(text) == value, "the value written reads back equal");
    } catch (const util::JsonParseError& e) {
      broken(std::string("the reader refuses what the writer wrote: ") + e.what());
    }
  }
}

}  // namespace

void state_files(std::string_view input) {
  prepare_process();
  writer_reads_back(input);

  testing::TempDir repo;
  repo.write(".git/HEAD", "ref: refs/heads/feature/001-x\n");
  testing::CwdGuard cwd(repo.path());
  const std::string text(input);
  repo.write("specs/001-x/.state/state.json", text);
  repo.write(".analysis/demo-20260102-030405/state.json", text);
  repo.write("wiki/state.json", text);

  std::ostringstream sink;
  util::Console console(sink, false);
  read_or_refuse("FeatureStateManager::load", [] { core::store::FeatureStateManager("specs/001-x").load(); });
  read_or_refuse("AnalysisStateManager::load",
                 [] { core::store::AnalysisStateManager(".analysis/demo-20260102-030405").load(); });
  read_or_refuse("WikiStateManager::load", [] { core::store::WikiStateManager().load(); });
  read_or_refuse("detect_active_workflow", [&] {
    core::store::flow_sensing::detect_active_workflow(repo.path());
    core::store::flow_sensing::detect_active_workflow();
  });
  read_or_refuse("check_stale_workflow", [&] { core::store::flow_sensing::check_stale_workflow(util::parse_json(text)); });
  read_or_refuse("auto_detect_stage", [&] {
    core::stage::detail::auto_detect_stage("specify", std::string("specs/001-x"), {"01-start", "02-next", "03-last"}, console);
  });
  read_or_refuse("auto_detect_wikiforge_stage", [] { core::stage::detail::auto_detect_wikiforge_stage(std::nullopt, std::nullopt); });

  // An update rewrites the state only when it could read it, and keeps
  // every record it found.
  core::stage::UpdateStageArgs update{.workflow = "specify", .stage = "02", .status = "completed", .feature_dir = "001-x"};
  core::stage::StageIo io{.out = &sink, .console = &console, .err_console = &console};
  read_or_refuse("run_update_stage", [&] { core::stage::run_update_stage(update, io); });
  const std::string after = repo.read("specs/001-x/.state/state.json");
  if (after == text) return;
  Json before_doc;
  try {
    before_doc = util::parse_json(text);
  } catch (const util::JsonParseError& e) {
    broken(std::string("a state the reader refuses was rewritten: ") + e.what());
  }
  check(before_doc.is_object(), "only an object state is rewritten");
  const Json after_doc = util::parse_json(after);
  for (const auto& [key, value] : before_doc.items()) {
    check(after_doc.contains(key), "the rewritten state keeps the member " + key);
    if (key != "specify" && key != "last_updated" && key != "updated_at") {
      check(after_doc.at(key) == value, "the rewritten state keeps the value of " + key);
    }
  }
}

}  // namespace quenz_brolt::fuzz
