/*
 * Gives C++ callers Python's text behaviour on UTF-8 strings and JSON values, with a few plain
 * string helpers at the end. The Unicode-aware functions walk the text with utf8::decode_next,
 * which moves the byte index past one code point, so slices are cut at byte offsets between code
 * points. The copying strips share strip_impl and differ in their predicate. The repr functions
 * meet in repr_into, which recurses through arrays and objects; py_str, py_call and py_format_map
 * build on it.
 */
#include "util/pytext.hpp"

#include "util/json_text.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace quenz_brolt::util {

namespace {

// Code points Python's str.isprintable rejects, beyond the ASCII controls:
// other controls, format characters, separators other than the blank,
// private use, surrogates and a few unassigned ranges.
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0)) return false;
  if (c == 0xAD || c == 0x1680 || c == 0x180E || c == 0x061C || c == 0x3000) return false;
  if (c >= 0x2000 && c <= 0x200F) return false;
  if (c >= 0x2028 && c <= 0x202F) return false;
  if (c >= 0x205F && c <= 0x206F) return false;
  if (c >= 0xD800 && c <= 0xF8FF) return false;  // surrogates and private use
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) return false;
  if (c >= 0xE0000 && c <= 0xE007F) return false;
  if (c >= 0xF0000) return false;
  return true;
}

// Made once, on first use, and kept for the life of the process. A locale object of its own makes
// the case mappings independent of the global locale and leaves that one untouched.
locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

char32_t to_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8_locale()));
}

char32_t to_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale()));
}

// Beyond ASCII, a code point counts as cased when either mapping changes it. py_title relies on
// this to find where words begin.
bool is_cased(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return to_upper(c) != c || to_lower(c) != c;
}

bool is_line_break(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool in_set(char32_t c, const std::u32string& set) { return set.find(c) != std::u32string::npos; }

// pred tells which code points to strip. `first` is the offset of the first kept code point and
// `last` the offset just after the last kept one: " a b " gives 1 and 4, hence "a b". For a
// one-sided strip the other bound is the end of the text itself.
template <typename Pred>
std::string strip_impl(std::string_view s, bool left, bool right, Pred pred) {
  // One decoding pass over the kept range's bounds, no wide copy; a left
  // strip stops at the first kept code point.
  std::size_t first = s.size(), last = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (pred(utf8::decode_next(s, i))) continue;
    if (first == s.size()) first = at;
    last = i;
    if (!right) break;
  }
  if (first == s.size()) return {};  // nothing but stripped code points
  const std::size_t b = left ? first : 0;
  const std::size_t e = right ? last : s.size();
  return utf8::sanitize(s.substr(b, e - b));
}

void repr_into(std::string& out, const Json& v);

void repr_string_into(std::string& out, std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Double quotes are used just when the text holds a single quote and no double one: it's prints
  // as "it's". With both kinds present the quote stays single and the inner single quotes are
  // escaped.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  out.push_back(quote);
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8::decode_next(s, i);
    char buf[16];
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      out += buf;
    } else if (c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (is_printable(c)) {
      utf8::append(out, c);
    } else {
      if (c <= 0xFF) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
      } else if (c <= 0xFFFF) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      } else {
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
      }
      out += buf;
    }
  }
  out.push_back(quote);
}

// Recurses once per nesting level and writes Python literals, so {"a": [1, true]} prints as {'a':
// [1, True]}. Object keys come in the iteration order of the Json type.
void repr_into(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      out += "None";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "True" : "False";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<long long>());
      return;
    // Kept apart from the signed case because a value above the long long maximum would come out
    // negative there.
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<unsigned long long>());
      return;
    case Json::value_t::number_float:
      out += py_float_repr(v.get<double>());
      return;
    case Json::value_t::string:
      repr_string_into(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ", ";
        first = false;
        repr_into(out, e);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        repr_string_into(out, it.key());
        out += ": ";
        repr_into(out, it.value());
      }
      out.push_back('}');
      return;
    }
  }
}

// Maps code point by code point. The reserve is an estimate, as a mapped code point may take a
// different number of bytes.
template <typename F>
std::string map_chars(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) utf8::append(out, f(utf8::decode_next(s, i)));
  return out;
}

}  // namespace

std::string py_repr(const Json& value) {
  std::string out;
  repr_into(out, value);
  return out;
}

std::string py_repr_str(std::string_view text) {
  std::string out;
  repr_string_into(out, text);
  return out;
}

// A string at the top comes out bare, while one inside a container keeps its quotes: "a" gives a,
// but ["a"] gives ['a'].
std::string py_str(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return py_repr(value);
}

// The range from 0x1C takes in the four ASCII separator controls as well as the blank. U+200B, the
// zero-width space, lies just past 0x200A and is not a space here.
bool is_py_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string py_strip(std::string_view s) { return strip_impl(s, true, true, is_py_space); }

// Empty text counts as blank, unlike Python's isspace, which is false for it.
bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (!is_py_space(utf8::decode_next(s, i))) return false;
  }
  return true;
}
// Strips both ends without copying. The result points into the text behind `s`, which must outlive
// it.
std::string_view py_strip_view(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_py_space(utf8::decode_next(s, next))) break;
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // The start of the last code point: at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    // If decoding from the guessed start does not finish exactly at `end`, the bytes there are not
    // one whole code point; the strip stops and keeps them.
    if (!is_py_space(utf8::decode_next(s, next)) || next != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string py_lstrip(std::string_view s) { return strip_impl(s, true, false, is_py_space); }
std::string py_rstrip(std::string_view s) { return strip_impl(s, false, true, is_py_space); }

// `chars` is a set of code points, not a prefix or suffix: stripping "ab" from "abba-x-b" leaves
// "-x-". Decoding the set first makes a multi-byte character match as a whole.
std::string py_strip_chars(std::string_view s, std::string_view chars) {
  const auto set = utf8::to_u32(chars);
  return strip_impl(s, true, true, [&](char32_t c) { return in_set(c, set); });
}
std::string py_lstrip_chars(std::string_view s, std::string_view chars) {
  const auto set = utf8::to_u32(chars);
  return strip_impl(s, true, false, [&](char32_t c) { return in_set(c, set); });
}
std::string py_rstrip_chars(std::string_view s, std::string_view chars) {
  const auto set = utf8::to_u32(chars);
  return strip_impl(s, false, true, [&](char32_t c) { return in_set(c, set); });
}

std::vector<std::string> py_splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> lines;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = utf8::decode_next(s, i);
    if (!is_line_break(c)) continue;
    std::size_t end_of_break = i;
    // CR LF is one break, so the LF is consumed here; otherwise it would add an empty line on the
    // next turn.
    if (c == '\r' && i < s.size() && s[i] == '\n') end_of_break = ++i;
    lines.emplace_back(s.substr(start, (keepends ? end_of_break : at) - start));
    start = end_of_break;
  }
  // Text that ends in a break adds no empty last line: "a\n" gives {"a"}, where py_split on "\n"
  // gives {"a", ""}.
  if (start < s.size()) lines.emplace_back(s.substr(start));
  return lines;
}

std::vector<std::string> py_split_ws(std::string_view s) {
  std::vector<std::string> parts;
  std::string cur;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t c = utf8::decode_next(s, i);
    if (is_py_space(c)) {
      if (in_word) parts.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is cleared before it collects the next
      // word. Runs of spaces add no parts, as in_word is already false.
      cur.clear();
      in_word = false;
    } else {
      cur.append(s.substr(at, i - at));
      in_word = true;
    }
  }
  if (in_word) parts.push_back(std::move(cur));
  return parts;
}

std::vector<std::string> py_split(std::string_view s, std::string_view sep) {
  std::vector<std::string> parts;
  // Python raises an error for an empty separator; here the text comes back whole as one part.
  // Otherwise empty parts are kept: "a,,b" split on "," gives {"a", "", "b"}.
  if (sep.empty()) {
    parts.emplace_back(s);
    return parts;
  }
  std::size_t start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

// A letter is raised whenever the code point before it is not cased, so apostrophes and digits
// start a new word too: "it's 3rd" becomes "It'S 3Rd", as in Python.
std::string py_title(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool prev_cased = false;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8::decode_next(s, i);
    utf8::append(out, prev_cased ? to_lower(c) : to_upper(c));
    prev_cased = is_cased(c);
  }
  return out;
}

std::string py_lower(std::string_view s) { return map_chars(s, to_lower); }
std::string py_upper(std::string_view s) { return map_chars(s, to_upper); }

// Only the first code point can be raised, even when it has no case: "1AB" becomes "1ab".
std::string py_capitalize(std::string_view s) {
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8::decode_next(s, i);
    utf8::append(out, first ? to_upper(c) : to_lower(c));
    first = false;
  }
  return out;
}

// The bytes of multi-byte UTF-8 sequences lie outside A to Z, so other characters pass through
// unchanged and no locale is involved.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// Takes surrounding spaces, one optional sign and ASCII digits. Empty text, a sign alone and a
// number too large for long long give none.
std::optional<long long> py_int(std::string_view s) {
  const std::string t = py_strip(s);
  std::size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i >= t.size()) return std::nullopt;
  long long v = 0;
  bool prev_digit = false;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c == '_') {
      // An underscore must stand between two digits: "1_000" is 1000, while "_1", "1__0" and "1_"
      // give none.
      if (!prev_digit || i + 1 >= t.size()) return std::nullopt;
      prev_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the multiplication because signed overflow is undefined. With v at
    // 922337203685477580, a next digit 7 still fits and an 8 is refused.
    if (v > (9223372036854775807LL - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
    prev_digit = true;
  }
  if (!prev_digit) return std::nullopt;
  return neg ? -v : v;
}

// Parameters that are not an object leave the brackets empty. For the name run, {"n": 2, "s": "x"}
// gives run(n=2, s='x').
std::string py_call(std::string_view name, const Json& params) {
  std::string text(name);
  text.push_back('(');
  if (params.is_object()) {
    bool first = true;
    for (auto it = params.begin(); it != params.end(); ++it) {
      if (!first) text += ", ";
      first = false;
      text += it.key() + "=" + py_repr(it.value());
    }
  }
  text.push_back(')');
  return text;
}

// All or nothing: a stray brace, an unsupported field or a missing name gives none, not
// half-filled text. Doubled braces stand for one, so "{{x}} {x}" with x = 1 gives "{x} 1".
// Inserted values are not scanned again, and braces in them stay as they are.
std::optional<std::string> py_format_map(std::string_view text, const Json& values, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out.push_back('}');
        ++i;
        continue;
      }
      return std::nullopt;
    }
    if (c != '{') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      out.push_back('{');
      ++i;
      continue;
    }
    // Looking for either brace catches an opening one inside a field: "{a{b}" is refused instead
    // of looking up the name "a{b".
    const std::size_t close = text.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || text[close] != '}') return std::nullopt;
    const std::string_view name = text.substr(i + 1, close - i - 1);
    // In Python an empty or all-digit name is a positional field, and the characters refused below
    // begin attribute, index, conversion and format parts; just plain names are looked up here.
    const bool digits = !name.empty() && std::all_of(name.begin(), name.end(), [](char d) { return d >= '0' && d <= '9'; });
    if (name.empty() || digits || name.find_first_of(".[!:") != std::string_view::npos) return std::nullopt;
    if (!values.is_object()) return std::nullopt;
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    const std::string value = py_str(*it);
    out += quote ? shell_quote(value) : value;
    i = close;
  }
  return out;
}

std::string shell_quote(std::string_view word) {
  // Without the quotes an empty word would vanish from the command line instead of being an empty
  // argument.
  if (word.empty()) return "''";
  bool safe = true;
  for (char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
    if (!ok) {
      safe = false;
      break;
    }
  }
  if (safe) return std::string(word);
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, the quote is
  // given in double quotes, and the quoting is reopened: it's becomes 'it'"'"'s'.
  return "'" + replace_all(word, "'", "'\"'\"'") + "'";
}

std::string universal_newlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      // Skips the LF of a CR LF pair, so "a\r\nb\rc" becomes "a\nb\nc" with no extra empty line.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// substr stops at the end of a shorter text, so the comparison simply fails and no size test is
// needed.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first: for a shorter text the subtraction would wrap round to a huge
  // offset, and substr would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` matches without moving `start` on, so the loop below would never end.
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    // The search goes on after the match in the source text, so the replacement itself is not
    // searched: "a" to "aa" turns "aba" into "aabaa".
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace quenz_brolt::util
