// The one JSON text writer and the strict reader.
//
// Indented form: keys in insertion order, two blanks per level, one member
// per line, ": " between key and value, "{}" and "[]" for empties, every
// character outside U+0020..U+007E escaped, no final line feed. Compact form:
// one line with ", " and ": " separators. Floats print as Python's repr.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quenz_brolt::util {

using Json = nlohmann::ordered_json;

// The deepest bracket nesting the readers accept and the writer writes, so
// that what is written reads back.
inline constexpr int MAX_JSON_DEPTH = 1000;

// Raise InvalidValueError for a value nested deeper than MAX_JSON_DEPTH.
std::string to_json(const Json& value, int indent = 2);
std::string to_json_compact(const Json& value);

// Whether the value, placed inside `level` containers, stays within
// MAX_JSON_DEPTH brackets.
bool fits_json_depth(const Json& value, int level = 0);

// A JSON string literal with the escapes above (quotes included).
std::string json_quote(std::string_view text);

// Python's repr of a float ("1.0", "1e-05", "1e+16", "inf", "nan").
std::string py_float_repr(double value);

// Strict parse (no comments, no trailing commas, nothing after the value, no
// NUL byte, no leading byte-order mark); throws JsonParseError. An integer
// literal beyond 64 bits becomes a float; a repeated member name keeps its
// first place and its last value.
Json parse_json(std::string_view text);
// The same, but an object that repeats a member name is an error too (a
// user's file, whose rewrite would lose the earlier member).
Json parse_json_unique(std::string_view text);
// The same, but an integer literal beyond 64 bits stays an integer,
// saturated at the nearest bound (2^64 - 1 or -2^63).
Json parse_json_saturated(std::string_view text);

// What a pruned parse does with an object member, chosen by the keys from
// the top-level object down to the member ({"tool_input", "file_path"}).
enum class Prune {
  Drop,     // checked, then left out without being built
  Keep,     // built whole
  Descend,  // an object: its members are chosen in turn; any other value: built whole
};
using PruneRule = Prune (*)(std::span<const std::string> path);

// Fills the buffer with up to `capacity` further bytes of a text and returns
// how many, 0 at its end. What it raises ends the parse.
using JsonSource = std::function<std::size_t(char* buffer, std::size_t capacity)>;

// The same strict parse, building only the members of the top-level object
// (and below) that `rule` keeps; a top-level value that is no object is built
// whole. The whole text is checked as parse_json checks it, at a fraction of
// its cost when large members are dropped. With `py_blanks` the value may be
// surrounded by any white space Python's strip() removes. Throws
// JsonParseError.
Json parse_json_pruned(std::string_view text, PruneRule rule, bool py_blanks = false);
// The same over a text read piece by piece, never held whole.
Json parse_json_pruned(const JsonSource& source, PruneRule rule, bool py_blanks = false);

}  // namespace quenz_brolt::util
