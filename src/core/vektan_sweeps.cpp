/*
 * Turns a deep-dive scan result into a JSON object: the success flag is written even when false,
 * while an unset optional leaves its key out rather than null.
 */
#include "core/vektan_sweeps.hpp"

#include <nlohmann/json.hpp>

namespace quenz_brolt::core {

util::Json DeepDiveScanResult::to_dict() const {
  util::Json out = util::Json::object();
  out["success"] = success;
  if (files_analyzed) out["files_analyzed"] = *files_analyzed;
  if (symbols_analyzed) out["symbols_analyzed"] = *symbols_analyzed;
  if (files_merged) out["files_merged"] = *files_merged;
  if (symbols_merged) out["symbols_merged"] = *symbols_merged;
  if (output) out["output"] = *output;
  if (error) out["error"] = *error;
  return out;
}

}  // namespace quenz_brolt::core
