// The one JSON text writer and the strict reader.
//
// Indented form: keys in insertion order, two blanks per level, one member
// per line, ": " between key and value, "{}" and "[]" for empties, every
// character outside U+0020..U+007E escaped, no final line feed. Compact form:
// one line with ", " and ": " separators. Floats print as Python's repr.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace quenz_brolt::util {

using Json = nlohmann::ordered_json;

std::string to_json(const Json& value, int indent = 2);
std::string to_json_compact(const Json& value);

// A JSON string literal with the escapes above (quotes included).
std::string json_quote(std::string_view text);

// Python's repr of a float ("1.0", "1e-05", "1e+16", "inf", "nan").
std::string py_float_repr(double value);

// Strict parse (no comments, no trailing commas); throws JsonParseError.
Json parse_json(std::string_view text);

}  // namespace quenz_brolt::util
