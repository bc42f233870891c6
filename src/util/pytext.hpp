// Text forms the system prints in Python terms: repr and str of values,
// strip with Unicode blanks, splitlines, title, shell quoting.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::util {

using Json = nlohmann::ordered_json;

// Python's repr of a value: None, True, 'text', "it's", [1, 'a'], {'k': 'v'}.
std::string py_repr(const Json& value);
std::string py_repr_str(std::string_view text);
// Python's str of a value: texts as they are, everything else as repr.
std::string py_str(const Json& value);

// Python's str.isspace for one code point.
bool is_py_space(char32_t cp);

std::string py_strip(std::string_view s);
// Whether py_strip leaves nothing: the text is empty or Unicode white space
// only (a byte that is not UTF-8 is not white space).
bool is_blank(std::string_view s);
// The part of the text py_strip keeps, as a view of the text itself (not sanitised).
std::string_view py_strip_view(std::string_view s);
std::string py_lstrip(std::string_view s);
std::string py_rstrip(std::string_view s);
// strip(chars): removes any of the given code points from both ends.
std::string py_strip_chars(std::string_view s, std::string_view chars);
std::string py_rstrip_chars(std::string_view s, std::string_view chars);
std::string py_lstrip_chars(std::string_view s, std::string_view chars);

// Python's str.splitlines (no empty last line).
std::vector<std::string> py_splitlines(std::string_view s, bool keepends = false);
// Python's str.split() without a separator: runs of white space.
std::vector<std::string> py_split_ws(std::string_view s);
// Python's str.split(sep) with a non-empty separator.
std::vector<std::string> py_split(std::string_view s, std::string_view sep);

std::string py_title(std::string_view s);
std::string py_lower(std::string_view s);
std::string py_upper(std::string_view s);
std::string py_capitalize(std::string_view s);

std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// int(text) for a decimal text: blanks around, an optional sign, ASCII
// digits with single underscores between them.
std::optional<long long> py_int(std::string_view s);

// A call written in Python: name(key=repr(value), ...) over the members of
// `params` in their order; name() for anything but an object.
std::string py_call(std::string_view name, const Json& params);

// str.format_map over a mapping: "{name}" becomes the value's str form
// (shell-quoted with `quote`), "{{" and "}}" are braces. None when any
// placeholder cannot be filled: a name the mapping lacks, an unmatched brace,
// empty braces, a number, or a form beyond a plain name ("{a.b}", "{a!r}",
// "{a:>5}").
std::optional<std::string> py_format_map(std::string_view text, const Json& values, bool quote = false);

// shlex.quote: the word unchanged when it holds only A-Za-z0-9_@%+=:,./-,
// else single-quoted ('' for an empty word).
std::string shell_quote(std::string_view word);

// Every "\r\n" and lone "\r" as "\n", as a text-mode read gives them.
std::string universal_newlines(std::string_view s);

std::string join(const std::vector<std::string>& parts, std::string_view sep);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
std::string replace_all(std::string_view s, std::string_view from, std::string_view to);

}  // namespace quenz_brolt::util
