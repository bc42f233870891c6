/*
 * Builds and tests result dictionaries by strict boolean checks, so index_ready can judge what
 * probe_index returns whether the client answered or its TypeError was turned into a dictionary
 * here.
 */
#include "core/indexer/vektan_results.hpp"

#include "core/indexer/vektan_probe.hpp"
#include "util/errors.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace quenz_brolt::core::indexer::vektan_results {

Json failure(Json error) {
  Json out = Json::object();
  out["success"] = false;
  out["error"] = std::move(error);
  return out;
}

bool succeeded(const Json& result) {
  const auto it = result.find("success");
  // The type test must precede get, which throws on a non-boolean; a "success" of 1 or "true"
  // therefore counts as failure, as does a result that is no object.
  return it != result.end() && it->is_boolean() && it->get<bool>();
}

Json probe_index(VektanDiscovery& client) {
  try {
    return client.check_availability();
  } catch (const util::TypeError& e) {
    Json out = Json::object();
    out["success"] = false;
    out["available"] = false;
    out["ready"] = false;
    out["mode"] = client.effective_mode();
    out["error"] = std::string("Invalid index status answer: ") + e.what();
    return out;
  }
}

bool index_ready(const Json& check) {
  const auto ready = check.find("ready");
  return succeeded(check) && ready != check.end() && ready->is_boolean() && ready->get<bool>();
}

}  // namespace quenz_brolt::core::indexer::vektan_results
