// The result dictionaries of the code indexer's client and of the work built
// on it (scans, index enumeration): the failure form, the success test, the
// index-ready check, and the limits of the naming-pattern analyses.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quenz_brolt::core::indexer {

class VektanDiscovery;

namespace vektan_results {

using Json = nlohmann::ordered_json;

// {"success": false, "error": error}, a new dictionary for each call.
Json failure(Json error);

// Whether the result's "success" is the boolean true.
bool succeeded(const Json& result);

// The index's availability check (VektanDiscovery::check_availability). A
// status answer of the wrong shape, for which the client raises
// util::TypeError, reads as an unavailable index: {"success": false,
// "available": false, "ready": false, "mode", "error": "Invalid index status
// answer: ..."}. Other errors pass on: they are faults, not answers.
Json probe_index(VektanDiscovery& client);

// Whether an availability check says the index can be used: "success" and
// "ready" both the boolean true.
bool index_ready(const Json& check);

// The limits of the naming-pattern analyses (util::NameWordLimits): a name
// word is a pattern once it occurs MIN_PATTERN_OCCURRENCES times; a suffix
// has MIN_PATTERN_LENGTH to MAX_PATTERN_LENGTH code points; a prefix is one
// capital letter or at least MIN_PATTERN_LENGTH code points (the enumerator
// also caps it at MAX_PATTERN_LENGTH).
inline constexpr int MIN_PATTERN_OCCURRENCES = 2;
inline constexpr int MIN_PATTERN_LENGTH = 3;
inline constexpr int MAX_PATTERN_LENGTH = 20;

}  // namespace vektan_results

}  // namespace quenz_brolt::core::indexer
