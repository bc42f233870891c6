// The strict JSON reader for files of a repository.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace quenz_brolt::util {

// Strict JSON of a file read from the repository (valid UTF-8 already
// checked by the caller): a byte-order mark, comments, trailing commas or any
// other syntax throw JsonParseError.
nlohmann::ordered_json parse_repo_json(std::string_view text);

// A user's file that is to be written back through the JSON writer: strict
// as parse_json_unique (no repeated member names), and JsonParseError also
// when writing the document would change one of its values (an integer
// beyond 64 bits, a number written with more digits than a float keeps).
nlohmann::ordered_json parse_rewritable_json(std::string_view text);

}  // namespace quenz_brolt::util
