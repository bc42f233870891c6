// One prompt fragment: the front-matter parser reads it or refuses it with
// its own errors, its record writes as JSON, and the linter checks it as a
// workflow fragment and as a template with an exit status of 0 or 1.
#include "fuzz/fuzz_support.hpp"
#include "fuzz/targets.hpp"

#include "core/assets/headblock.hpp"
#include "lint/fragment_audit.hpp"
#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

namespace quenz_brolt::fuzz {

void front_matter(std::string_view input) {
  prepare_process();
  try {
    const core::assets::ParsedHeadblock parsed = core::assets::parse_headblock(input);
    (void)util::to_json(parsed.to_dict());
    (void)core::assets::headblock_body(input);
  } catch (const util::InvalidValueError&) {
  } catch (const util::TypeError&) {
  } catch (const std::exception& e) {
    broken(std::string("parse_headblock raised ") + e.what());
  }

  testing::TempDir dir;
  dir.write("assets/prompts/demo/01-fuzzed.md", input);
  dir.write("assets/templates/fuzzed-template.md", input);
  std::ostringstream out;
  int status = -1;
  try {
    status = lint::run_fragment_audit(dir.path(), out);
  } catch (const std::exception& e) {
    broken(std::string("the linter raised ") + e.what());
  }
  check(status == 0 || status == 1, "the linter ends with 0 or 1");
  const std::string report = out.str();
  check(report.find(status == 0 ? "All prompts passed validation." : "Linting FAILED - Errors found.") !=
            std::string::npos,
        "the linter's last line matches its status");
}

}  // namespace quenz_brolt::fuzz
