/*
 * Parses a stream holding at most one YAML 1.1 document with libyaml and turns it into ordered
 * JSON. Composer reads the events one by one, resolves scalars to JSON values as they arrive and
 * keeps open containers on a stack until their end event, when merge keys are flattened and sizes
 * and heights are summed. An alias points at the node it names instead of copying it, so the Tree
 * is a graph with shared parts. YamlDocument owns that Tree and copies it out to JSON only after
 * the written-out size has been held against the limit.
 */
#include "util/yaml.hpp"

#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>
#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <locale.h>
#include <unordered_map>
#include <utility>

namespace quenz_brolt::util {

namespace {

// libyaml expands the shorthand `!!int` to this prefix followed by `int`, so tags are compared by
// what remains after it.
constexpr std::string_view TAG_PREFIX = "tag:yaml.org,2002:";

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping };

// A plain `<<` is a merge key and a plain `=` the YAML 1.1 value key; both are
// keys only and refused anywhere else.
enum class Special : std::uint8_t { None, Merge, Value };

// The pointers don't own their targets: nodes live in Tree::nodes, and an aliased node can sit
// under several parents. The key views in `pairs` point into key nodes or into Tree::keys, so a
// key's text must not change once it has been used.
struct Node {
  NodeKind kind = NodeKind::Scalar;
  Special special = Special::None;
  // Stays false while a container is still open. An alias to such a node would form a cycle, and
  // build() would never end.
  bool complete = false;
  std::size_t line = 0;
  std::size_t column = 0;
  Json value;  // scalars
  std::vector<Node*> items;  // sequences
  std::vector<std::pair<std::string_view, Node*>> pairs;  // mappings, merged and without duplicates
  std::size_t size = 0;  // written-out bytes, capped
  std::size_t height = 0;  // container levels, this one included
};

std::string at(std::size_t line, std::size_t column) {
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string_view kind_name(NodeKind kind) {
  switch (kind) {
    case NodeKind::Scalar: return "scalar";
    case NodeKind::Sequence: return "sequence";
    case NodeKind::Mapping: return "mapping";
  }
  return "node";
}

[[noreturn]] void fail(const std::string& problem, std::size_t line, std::size_t column) {
  throw YamlError(problem + " at " + at(line, column), line, column);
}

[[noreturn]] void fail_no_constructor(std::string_view tag, std::size_t line, std::size_t column) {
  fail("could not determine a constructor for the tag '" + std::string(tag) + "'", line, column);
}

// ---- scalar values ------------------------------------------------------

std::string without_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

// Magnitude of an integer text, exact while it fits 64 bits.
struct Magnitude {
  // Meaningful only while `overflow` is false, because it wraps after that. `approx` is kept
  // alongside from the first digit so that a value is at hand when the exact one is lost.
  std::uint64_t exact = 0;
  double approx = 0.0;
  bool overflow = false;

  void scale_add(std::uint64_t base, std::uint64_t digit) {
    approx = approx * static_cast<double>(base) + static_cast<double>(digit);
    std::uint64_t next = 0;
    // The flag is only ever set, so one overflowing digit marks the whole number even if later
    // steps happen to fit.
    if (__builtin_mul_overflow(exact, base, &next) || __builtin_add_overflow(next, digit, &next)) overflow = true;
    exact = next;
  }
  void add_scaled(const Magnitude& part, std::uint64_t factor, double factor_approx) {
    approx += part.approx * factor_approx;
    std::uint64_t product = 0;
    if (part.overflow || __builtin_mul_overflow(part.exact, factor, &product) ||
        __builtin_add_overflow(exact, product, &exact)) {
      overflow = true;
    }
  }
};

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Greater than every base in use, so parse_digits refuses the character with its ordinary range
  // check.
  return 99;
}

// Reads from left to right: "17" in base 8 goes 0, 1, 1 * 8 + 7 = 15. Empty text and a digit
// outside the base give false, and `out` may then hold a partial number that the caller has to
// drop.
bool parse_digits(std::string_view s, int base, Magnitude& out) {
  if (s.empty()) return false;
  for (char c : s) {
    const int d = digit_value(c);
    if (d >= base) return false;
    out.scale_add(static_cast<std::uint64_t>(base), static_cast<std::uint64_t>(d));
  }
  return true;
}

double decimal_to_double(std::string_view digits) {
  // The plain strtod follows the process locale and would stop at the point where the decimal
  // separator is a comma. The "C" locale object is created on the first call and kept for the life
  // of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // A view need not end in a null character, which strtod_l needs, hence the copy.
  const std::string number(digits);
  return strtod_l(number.c_str(), nullptr, c_locale);
}

// An integer of either sign; beyond 64 bits it becomes a float.
Json make_int(bool negative, const Magnitude& m) {
  constexpr auto INT_MAX64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!m.overflow) {
    if (!negative) {
      // The signed type is preferred whenever the value fits; only 9223372036854775808 up to
      // 18446744073709551615 is stored as unsigned.
      if (m.exact <= INT_MAX64) return static_cast<std::int64_t>(m.exact);
      return m.exact;
    }
    if (m.exact <= INT_MAX64) return -static_cast<std::int64_t>(m.exact);
    // The magnitude 9223372036854775808 has no positive signed form to negate, yet its negative is
    // the smallest signed value. One step further, -9223372036854775809 becomes a float.
    if (m.exact == INT_MAX64 + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<double>(m.exact);
  }
  return negative ? -m.approx : m.approx;
}

// The integer constructor of YAML 1.1: underscores dropped, a sign, then
// 0b binary, 0x hexadecimal, leading-zero octal, base 60 with colons, decimal.
bool construct_int(std::string_view text, Json& out) {
  std::string v = without_underscores(text);
  if (v.empty()) return false;
  const bool negative = v[0] == '-';
  std::string_view s = v;
  if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
  Magnitude m;
  bool ok = false;
  if (s == "0") {
    ok = true;
  } else if (s.starts_with("0b")) {
    ok = parse_digits(s.substr(2), 2, m);
  } else if (s.starts_with("0x")) {
    ok = parse_digits(s.substr(2), 16, m);
  } else if (!s.empty() && s[0] == '0') {
    // "017" gives 15. The "0o" form gets here only through an explicit int tag, since
    // is_yaml11_int doesn't match it and the plain scalar stays text.
    ok = parse_digits(s.starts_with("0o") ? s.substr(2) : s, 8, m);
  } else if (s.find(':') != std::string_view::npos) {
    std::vector<Magnitude> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = s.find(':', start);
      Magnitude part;
      if (!parse_digits(s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start),
                        10, part)) {
        return false;
      }
      parts.push_back(part);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    std::uint64_t factor = 1;
    double factor_approx = 1.0;
    bool factor_overflow = false;
    // Groups are weighted from the right: "1:30:15" is 15 + 30 * 60 + 1 * 3600 = 5415.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      Magnitude part = *it;
      // Once the factor has wrapped, any further group must force the float result, because its
      // exact product would be meaningless.
      part.overflow = part.overflow || factor_overflow;
      m.add_scaled(part, factor, factor_approx);
      factor_approx *= 60.0;
      if (__builtin_mul_overflow(factor, std::uint64_t{60}, &factor)) factor_overflow = true;
    }
    ok = true;
  } else {
    ok = parse_digits(s, 10, m);
    // A decimal beyond 64 bits rounds once, as a float literal does.
    if (ok && m.overflow) m.approx = decimal_to_double(s);
  }
  if (!ok) return false;
  out = make_int(negative, m);
  return true;
}

// Python's float() of an ASCII text: decimal forms with an optional
// exponent, inf, infinity and nan.
bool python_float(std::string_view text, double& out) {
  // The syntax is checked by hand before strtod_l sees the text. That function also takes
  // hexadecimal floats and silently ignores trailing characters, neither of which may pass here.
  std::string s = py_strip(text);
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const std::string lower = ascii_lower(body);
  if (lower == "inf" || lower == "infinity") {
    out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (lower == "nan") {
    out = std::nan("");
    return true;
  }
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point count together, so "1." and ".5" pass while "." alone is
  // refused.
  if (digits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    const std::size_t exp_start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
    if (i == exp_start) return false;
  }
  if (i != body.size()) return false;
  const double value = decimal_to_double(body);
  out = negative ? -value : value;
  return true;
}

// The float constructor of YAML 1.1: underscores dropped, case folded,
// a sign, then .inf, .nan, base 60 with colons or a decimal float.
bool construct_float(std::string_view text, Json& out) {
  std::string v = ascii_lower(without_underscores(text));
  if (v.empty()) return false;
  const bool negative = v[0] == '-';
  std::string_view s = v;
  if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
  const double sign = negative ? -1.0 : 1.0;
  if (s == ".inf") {
    out = sign * HUGE_VAL;
    return true;
  }
  if (s == ".nan") {
    out = std::nan("");
    return true;
  }
  // Only the last group normally has a fraction: "1:30.5" splits into 1 and 30.5 and gives 30.5 +
  // 1 * 60 = 90.5.
  if (s.find(':') != std::string_view::npos) {
    std::vector<double> parts;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = s.find(':', start);
      double part = 0.0;
      if (!python_float(s.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start),
                        part)) {
        return false;
      }
      parts.push_back(part);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    double value = 0.0, base = 1.0;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      value += *it * base;
      base *= 60.0;
    }
    out = sign * value;
    return true;
  }
  double value = 0.0;
  if (!python_float(s, value)) return false;
  out = sign * value;
  return true;
}

// Reached only through an explicit bool tag and open to any mix of case: `!!bool yEs` is true,
// while a plain `yEs` isn't in the list of is_bool_word and stays text.
bool construct_bool(std::string_view text, Json& out) {
  const std::string v = ascii_lower(text);
  if (v == "yes" || v == "true" || v == "on") {
    out = true;
  } else if (v == "no" || v == "false" || v == "off") {
    out = false;
  } else {
    return false;
  }
  return true;
}

}  // namespace

namespace detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of a run of characters that pass `test`, from `at`.
template <class Test>
std::size_t run_end(std::string_view v, std::size_t at, Test test) {
  while (at < v.size() && test(v[at])) ++at;
  return at;
}

// Underscores count as part of the run, as in 1_000; the constructors drop them before reading the
// number.
std::size_t digits_end(std::string_view v, std::size_t at) {
  return run_end(v, at, [](char c) { return is_digit(c) || c == '_'; });
}

// [eE][-+][0-9]+ up to the end, or nothing at all.
bool exponent_to_end(std::string_view v, std::size_t at) {
  if (at == v.size()) return true;
  // The sign is required, so the shortest exponent has three characters. A plain 1.0e+5 is
  // therefore a float, while 1.0e5 stays text.
  if (v.size() - at < 3 || (v[at] != 'e' && v[at] != 'E') || (v[at + 1] != '-' && v[at + 1] != '+')) return false;
  return run_end(v, at + 2, is_digit) == v.size();
}

// (:[0-5]?[0-9])+ from `at`; the end, or npos when there is no group. Two
// digits are taken where they can be: one would leave a digit that neither
// ":" nor what follows a sexagesimal number can take.
std::size_t sexagesimal_end(std::string_view v, std::size_t at) {
  std::size_t groups = 0;
  while (at < v.size() && v[at] == ':') {
    if (at + 1 >= v.size() || !is_digit(v[at + 1])) break;
    // In "1:30" both digits are taken and the end is reached. In "1:75" the 7 can't lead a pair,
    // so only it is taken; the 5 is left over and the scalar stays text.
    at += at + 2 < v.size() && v[at + 1] <= '5' && is_digit(v[at + 2]) ? 3 : 2;
    ++groups;
  }
  return groups == 0 ? std::string_view::npos : at;
}

std::size_t after_sign(std::string_view v) { return !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0; }

}  // namespace

bool is_yaml11_float(std::string_view v) {
  if (v == ".nan" || v == ".NaN" || v == ".NAN") return true;
  const std::size_t s = after_sign(v);
  const std::string_view unsigned_part = v.substr(s);
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") return true;
  // A leading point is allowed only without a sign and needs a digit right after it, so .5 is a
  // float and -.5 is text.
  if (s == 0 && !v.empty() && v[0] == '.') {
    return v.size() > 1 && is_digit(v[1]) && exponent_to_end(v, digits_end(v, 2));
  }
  if (s >= v.size() || !is_digit(v[s])) return false;
  std::size_t at = digits_end(v, s + 1);
  if (at < v.size() && v[at] == '.') return exponent_to_end(v, digits_end(v, at + 1));
  at = sexagesimal_end(v, at);
  // Base 60 counts as a float only with a point and takes no exponent. 1:30.0 matches here, while
  // 1:30 is left to is_yaml11_int and becomes the integer 90.
  return at != std::string_view::npos && at < v.size() && v[at] == '.' && digits_end(v, at + 1) == v.size();
}

bool is_yaml11_int(std::string_view v) {
  const std::size_t s = after_sign(v);
  const std::string_view n = v.substr(s);
  if (n.empty() || !is_digit(n[0])) return false;
  // A leading zero rules out decimal and base 60, so 010 is octal 8, while 08 and 0:30 match
  // nothing and stay text.
  if (n[0] == '0') {
    if (n.size() == 1) return true;
    if (n[1] == 'b') return n.size() > 2 && run_end(n, 2, [](char c) { return c == '0' || c == '1' || c == '_'; }) == n.size();
    if (n[1] == 'x') {
      return n.size() > 2 && run_end(n, 2, [](char c) {
                               return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '_';
                             }) == n.size();
    }
    return run_end(n, 1, [](char c) { return (c >= '0' && c <= '7') || c == '_'; }) == n.size();
  }
  const std::size_t at = digits_end(n, 1);
  // sexagesimal_end returns npos when there is no group, and npos never equals the size, so stray
  // text such as "12ab" is refused.
  return at == n.size() || sexagesimal_end(n, at) == n.size();
}

}  // namespace detail

namespace {

// Matches exact spellings only. The single letters y and n aren't among them, so they stay text.
bool is_bool_word(std::string_view v) {
  static constexpr std::string_view WORDS[] = {"yes", "Yes",  "YES",  "no",    "No",    "NO",
                                               "true", "True", "TRUE", "false", "False", "FALSE",
                                               "on",  "On",   "ON",   "off",   "Off",   "OFF"};
  return std::find(std::begin(WORDS), std::end(WORDS), v) != std::end(WORDS);
}

bool is_null_word(std::string_view v) { return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL"; }

// The resolver for untagged plain scalars, tried by first character in the
// order bool, float, int, merge, null, value; timestamps stay text.
void resolve_plain(Node& node, std::string_view v) {
  if (v.empty()) {
    node.value = nullptr;
    return;
  }
  switch (v[0]) {
    case 'y': case 'Y': case 'n': case 'N': case 't': case 'T': case 'f': case 'F': case 'o': case 'O':
      if (is_bool_word(v)) {
        // The first letter decides for every word except those starting with o, where "on" and
        // "off" have to be told apart by the whole word.
        node.value = v[0] == 'y' || v[0] == 'Y' || v[0] == 't' || v[0] == 'T' || v == "on" || v == "On" || v == "ON";
        return;
      }
      break;
    case '-': case '+': case '.':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      if (detail::is_yaml11_float(v)) {
        if (!construct_float(v, node.value)) fail("invalid float '" + std::string(v) + "'", node.line, node.column);
        return;
      }
      if (v[0] != '.' && detail::is_yaml11_int(v)) {
        // A scalar can match the pattern and still hold no number: `0b_` passes is_yaml11_int, but
        // nothing is left after "0b" once the underscore is dropped.
        if (!construct_int(v, node.value)) fail("invalid integer '" + std::string(v) + "'", node.line, node.column);
        return;
      }
      break;
    case '<':
      // Only the mark is set here. Whether the scalar may stand where it does is decided in
      // attach(), which knows if it is a key.
      if (v == "<<") node.special = Special::Merge;
      break;
    case '=':
      if (v == "=") node.special = Special::Value;
      break;
    default:
      break;
  }
  if (v[0] == '~' || v[0] == 'n' || v[0] == 'N') {
    if (is_null_word(v)) {
      node.value = nullptr;
      return;
    }
  }
  node.value = std::string(v);
}

// An explicit tag overrides both the quoting and the plain patterns: `!!str 12` stays the text
// "12" and `!!int "12"` becomes the number 12. Text that the named type can't take is an error,
// not a fallback to text.
void resolve_tagged(Node& node, std::string_view tag, std::string_view v) {
  if (!tag.starts_with(TAG_PREFIX)) fail_no_constructor(tag, node.line, node.column);
  const std::string_view name = tag.substr(TAG_PREFIX.size());
  bool ok = true;
  if (name == "str" || name == "timestamp") {
    node.value = std::string(v);
  } else if (name == "null") {
    node.value = nullptr;
  } else if (name == "bool") {
    ok = construct_bool(v, node.value);
  } else if (name == "int") {
    ok = construct_int(v, node.value);
  } else if (name == "float") {
    ok = construct_float(v, node.value);
  } else if (name == "merge" || name == "value") {
    node.special = name == "merge" ? Special::Merge : Special::Value;
    node.value = std::string(v);
  } else if (name == "map" || name == "seq") {
    fail("expected a " + std::string(name == "map" ? "mapping" : "sequence") + " node, but found scalar", node.line,
         node.column);
  } else {
    fail_no_constructor(tag, node.line, node.column);
  }
  if (!ok) fail("invalid value '" + std::string(v) + "' for the tag '" + std::string(tag) + "'", node.line, node.column);
}

// Width as written, minus sign included, so -15 gives 3. The caller has ruled out every type but
// the integers.
std::size_t decimal_width(const Json& v) {
  return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>()).size()
                                : std::to_string(v.get<std::int64_t>()).size();
}

// The text a JSON writer gives a float (Python's json: repr, Infinity, NaN).
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  return py_float_repr(d);
}

// The key a scalar gives in a JSON object: texts as they are, other scalars
// in their JSON form (true, null, 1, 1.5).
std::string key_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_float()) return float_text(v.get<double>());
  return v.dump();
}

// ---- libyaml wrappers -----------------------------------------------------

struct Parser {
  yaml_parser_t p;
  Parser() {
    if (!yaml_parser_initialize(&p)) throw YamlError("out of memory");
  }
  ~Parser() { yaml_parser_delete(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// Owns the text that libyaml allocated for one event. Views from text_of() end with it, so
// whatever is kept, such as scalar values and anchor names, has to be copied before the loop moves
// on.
struct Event {
  yaml_event_t e;
  // Set only after a successful parse call, so the destructor never passes an unfilled event to
  // libyaml.
  bool live = false;
  Event() = default;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

std::string_view text_of(const yaml_char_t* s) {
  // A missing anchor or tag arrives as a null pointer and becomes an empty view, which the callers
  // test for.
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

[[noreturn]] void fail_parser(const yaml_parser_t& p) {
  const std::string problem = p.problem ? p.problem : "unknown error";
  switch (p.error) {
    case YAML_MEMORY_ERROR:
      throw YamlError("out of memory");
    case YAML_READER_ERROR: {
      std::string message = problem;
      // Here -1 means that there is no offending value to show.
      if (p.problem_value != -1) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " #x%02X", static_cast<unsigned>(p.problem_value));
        message += buf;
      }
      throw YamlError(message + " at position " + std::to_string(p.problem_offset));
    }
    default: {
      // libyaml counts lines and columns from zero, while messages and YamlError count from one.
      const std::size_t line = p.problem_mark.line + 1, column = p.problem_mark.column + 1;
      std::string message;
      if (p.context) {
        message = std::string(p.context) + " at " + at(p.context_mark.line + 1, p.context_mark.column + 1) + ": ";
      }
      message += problem + " at " + at(line, column);
      throw YamlError(message, line, column);
    }
  }
}

// ---- the document -----------------------------------------------------------

// Nodes with aliases shared; every size saturates at `cap` (the limit + 1).
struct Tree {
  // A deque leaves its elements in place when it grows at the end. Node pointers and key views
  // depend on that; a vector would move the elements and leave both dangling.
  std::deque<Node> nodes;
  std::deque<std::string> keys;  // key texts of keys that are not texts
  Node* root = nullptr;
  std::size_t cap = 0;
  // A running total for the whole document, not for one mapping, so many small merges add up as
  // well.
  std::size_t merge_bytes = 0;
  bool over = false;
  std::vector<YamlDuplicate> duplicates;

  // The sum can't wrap: `cap` is at most a quarter of the size_t range, and the operands are
  // capped sizes or lengths of text held in memory.
  std::size_t add(std::size_t a, std::size_t b) const { return std::min(a + b, cap); }

  std::string_view key_of(const Node& key) {
    if (key.value.is_string()) return key.value.get_ref<const std::string&>();
    return keys.emplace_back(key_text(key.value));
  }
};

// A node with several parents is copied once for each place it appears, so the output can be far
// larger than the tree. Callers check the size first, and check_depth() has already bounded the
// recursion.
Json build(const Node& node) {
  switch (node.kind) {
    case NodeKind::Scalar:
      return node.value;
    case NodeKind::Sequence: {
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(node.items.size());
      for (const Node* item : node.items) items.push_back(build(*item));
      return out;
    }
    case NodeKind::Mapping: {
      Json out = Json::object();
      // Keys are unique already: append without the map's linear key search.
      auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
      members.reserve(node.pairs.size());
      for (const auto& [key, value] : node.pairs) members.emplace_back(std::string(key), build(*value));
      return out;
    }
  }
  return nullptr;
}

class Composer {
 public:
  Composer(Tree& doc, std::string_view text) : doc_(doc) {
    // libyaml refuses a null pointer, which an empty view may hold.
    const char* data = text.empty() ? "" : text.data();
    // libyaml keeps this pointer and doesn't copy the input, so the text has to stay alive until
    // run() returns.
    yaml_parser_set_input_string(&parser_.p, reinterpret_cast<const unsigned char*>(data), text.size());
    // With the encoding fixed, libyaml doesn't try to detect one from a byte order mark.
    yaml_parser_set_encoding(&parser_.p, YAML_UTF8_ENCODING);
  }

  void run() {
    int documents = 0;
    for (;;) {
      Event ev;
      if (!yaml_parser_parse(&parser_.p, &ev.e)) fail_parser(parser_.p);
      ev.live = true;
      const yaml_event_t& e = ev.e;
      const std::size_t line = e.start_mark.line + 1, column = e.start_mark.column + 1;
      switch (e.type) {
        case YAML_STREAM_END_EVENT:
          // Mappings finish inside out; report their duplicates in document order.
          std::stable_sort(doc_.duplicates.begin(), doc_.duplicates.end(), [](const auto& a, const auto& b) {
            return std::pair(a.line, a.column) < std::pair(b.line, b.column);
          });
          return;
        case YAML_DOCUMENT_START_EVENT:
          // A stream without any document is accepted and leaves the root null, which to_json()
          // turns into JSON null.
          if (++documents > 1) fail("expected a single document in the stream, but found another document", line, column);
          break;
        case YAML_ALIAS_EVENT:
          alias(text_of(e.data.alias.anchor), line, column);
          break;
        case YAML_SCALAR_EVENT:
          scalar(e, line, column);
          break;
        case YAML_SEQUENCE_START_EVENT:
          start(NodeKind::Sequence, text_of(e.data.sequence_start.anchor), text_of(e.data.sequence_start.tag), line,
                column);
          break;
        case YAML_MAPPING_START_EVENT:
          start(NodeKind::Mapping, text_of(e.data.mapping_start.anchor), text_of(e.data.mapping_start.tag), line,
                column);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          end();
          break;
        default:
          break;
      }
    }
  }

 private:
  struct OwnPair {
    std::string_view key;
    Node* value;
    std::size_t line, column;
  };
  struct Frame {
    Node* node = nullptr;
    // Null while the mapping waits for a key and set while it waits for that key's value, so
    // attach() can tell the two apart.
    Node* key = nullptr;
    std::size_t key_line = 0, key_column = 0;
    std::vector<OwnPair> own;
    std::vector<const Node*> merges;  // in the order their pairs apply
    bool merge_key = false;           // a merge key was met
  };

  Node& make(NodeKind kind, std::size_t line, std::size_t column) {
    Node& n = doc_.nodes.emplace_back();
    n.kind = kind;
    n.line = line;
    n.column = column;
    return n;
  }

  // Containers are registered when they open, not when they close. In `&a [*a]` the alias
  // therefore finds an incomplete node and is reported as recursive, not as undefined.
  void anchor(std::string_view name, Node& node) {
    if (name.empty()) return;
    auto [it, fresh] = anchors_.try_emplace(std::string(name), &node);
    if (!fresh) {
      fail("found duplicate anchor '" + std::string(name) + "'; first occurrence at " +
               at(it->second->line, it->second->column) + ", second occurrence",
           node.line, node.column);
    }
  }

  void check_depth(std::size_t height, std::size_t line, std::size_t column) const {
    // Adds the containers open now to the levels about to go inside them. With 3 open containers,
    // an alias to `[[1]]` of height 2 counts as 5, so aliases can't be used to stack up more
    // levels than could be written directly.
    if (stack_.size() + height > YamlDocument::MAX_DEPTH) {
      fail("nesting deeper than " + std::to_string(YamlDocument::MAX_DEPTH) + " levels", line, column);
    }
  }

  void scalar(const yaml_event_t& e, std::size_t line, std::size_t column) {
    Node& n = make(NodeKind::Scalar, line, column);
    const std::string_view value(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    const std::string_view tag = text_of(e.data.scalar.tag);
    if (tag.empty()) {
      if (e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
        resolve_plain(n, value);
      } else {
        n.value = std::string(value);
      }
    } else if (tag == "!") {
      resolve_plain(n, value);
    } else {
      resolve_tagged(n, tag, value);
    }
    // attach() refuses these marks as items, values or root, so their own size is never added up.
    // The text is kept because `=` still serves as an ordinary key.
    if (n.special != Special::None) {
      n.value = std::string(value);
      n.size = 0;
    } else if (n.value.is_string()) {
      // Counts the raw bytes of the text and the two quotes around it.
      n.size = doc_.add(value.size(), 2);
    } else if (n.value.is_null()) {
      n.size = 4;
    } else if (n.value.is_boolean()) {
      n.size = n.value.get<bool>() ? 4 : 5;
    } else if (n.value.is_number_float()) {
      n.size = float_text(n.value.get<double>()).size();
    } else {
      n.size = decimal_width(n.value);
    }
    n.complete = true;
    anchor(text_of(e.data.scalar.anchor), n);
    attach(n, line, column);
  }

  void alias(std::string_view name, std::size_t line, std::size_t column) {
    auto it = anchors_.find(std::string(name));
    if (it == anchors_.end()) fail("found undefined alias '" + std::string(name) + "'", line, column);
    Node& target = *it->second;
    if (!target.complete) fail("found recursive alias '" + std::string(name) + "'", line, column);
    check_depth(target.height, line, column);
    // Passes the position of the alias, not of its target, so that a later error points to where
    // the alias is written.
    attach(target, line, column);
  }

  void start(NodeKind kind, std::string_view anchor_name, std::string_view tag, std::size_t line, std::size_t column) {
    check_depth(1, line, column);
    const std::string_view own_tag = kind == NodeKind::Mapping ? "map" : "seq";
    if (!tag.empty() && tag != "!") {
      if (!tag.starts_with(TAG_PREFIX)) fail_no_constructor(tag, line, column);
      const std::string_view name = tag.substr(TAG_PREFIX.size());
      // A container accepts only its own tag. The branches below merely choose the message: a
      // known tag of another kind gets a mismatch error, and anything else is an unknown
      // constructor.
      if (name != own_tag) {
        if (name == "map" || name == "seq") {
          fail("expected a " + std::string(name == "map" ? "mapping" : "sequence") + " node, but found " +
                   std::string(kind_name(kind)),
               line, column);
        }
        if (name == "str" || name == "int" || name == "float" || name == "bool" || name == "null" ||
            name == "timestamp") {
          fail("expected a scalar node, but found " + std::string(kind_name(kind)), line, column);
        }
        fail_no_constructor(tag, line, column);
      }
    }
    Node& n = make(kind, line, column);
    anchor(anchor_name, n);
    // The parent doesn't get the node yet. end() attaches it once its size and height are final,
    // since the parent adds those up.
    Frame& frame = stack_.emplace_back();
    frame.node = &n;
  }

  void end() {
    Frame frame = std::move(stack_.back());
    // The pop has to come before attach(), which takes the top of the stack as the parent.
    stack_.pop_back();
    Node& n = *frame.node;
    if (n.kind == NodeKind::Sequence) {
      std::size_t size = 2;
      for (const Node* item : n.items) {
        size = doc_.add(size, item->size);
        n.height = std::max(n.height, item->height);
      }
      // Two bytes for each separator, a comma and a space: `[1, 2]` is 2 + 1 + 1 + 2 = 6.
      if (n.items.size() > 1) size = doc_.add(size, 2 * (n.items.size() - 1));
      n.size = size;
    } else {
      finish_mapping(frame);
    }
    // Scalars keep height 0, so `[1]` has height 1 and `[[1]]` has height 2.
    n.height += 1;
    n.complete = true;
    attach(n, n.line, n.column);
  }

  // Merged pairs first, then the mapping's own; a later key takes the place
  // of the first. Only a key written twice among the own pairs is a duplicate.
  void finish_mapping(Frame& frame) {
    struct Entry {
      std::string_view key;
      Node* value;
      bool own;
    };
    std::vector<Entry> entries;
    std::unordered_map<std::string_view, std::size_t> index;
    // Small mappings are searched in place without building a hash table. The index is first
    // filled by a lookup that finds more than 8 entries, and from then on insert() has to add
    // every new entry to it, or find() would miss keys.
    constexpr std::size_t LINEAR = 8;
    auto find = [&](std::string_view key) -> Entry* {
      if (entries.size() <= LINEAR) {
        for (Entry& e : entries) {
          if (e.key == key) return &e;
        }
        return nullptr;
      }
      if (index.empty()) {
        for (std::size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].key, i);
      }
      auto it = index.find(key);
      return it == index.end() ? nullptr : &entries[it->second];
    };
    auto insert = [&](std::string_view key, Node* value, bool own) {
      // A known key keeps its position and only takes the new value: `{<<: {a: 1, b: 2}, b: 3}`
      // gives a: 1, b: 3 in that order. `own` stays true once set. The pointer from find() must
      // not be used after a push_back, which may move the entries.
      if (Entry* e = find(key)) {
        e->value = value;
        e->own = e->own || own;
        return;
      }
      entries.push_back(Entry{key, value, own});
      if (!index.empty()) index.emplace(key, entries.size() - 1);
    };

    for (const Node* source : frame.merges) {
      for (const auto& [key, value] : source->pairs) {
        // Merging copies pairs; their count is held to the expansion limit.
        doc_.merge_bytes = doc_.add(doc_.merge_bytes, key.size() + 6);
        if (doc_.merge_bytes >= doc_.cap) {
          // The mapping is left with only part of its pairs. That never reaches the output,
          // because `over` makes expanded_size() report the cap and to_json() then throws.
          doc_.over = true;
          break;
        }
        insert(key, value, false);
      }
      if (doc_.over) break;
    }
    for (const OwnPair& p : frame.own) {
      // A merged entry isn't `own`, so overriding it is no duplicate. A key written three times is
      // reported twice, at its second and third position.
      if (Entry* e = find(p.key); e && e->own) {
        doc_.duplicates.push_back(YamlDuplicate{std::string(p.key), p.line, p.column});
      }
      insert(p.key, p.value, true);
    }

    Node& n = *frame.node;
    n.pairs.reserve(entries.size());
    std::size_t size = 2;
    for (const Entry& e : entries) {
      n.pairs.emplace_back(e.key, e.value);
      // The 4 covers the two quotes, the colon and the space: `{"a": 1}` is 2 + (1 + 4) + 1 = 8.
      size = doc_.add(size, doc_.add(e.key.size() + 4, e.value->size));
      n.height = std::max(n.height, e.value->height);
    }
    if (entries.size() > 1) size = doc_.add(size, 2 * (entries.size() - 1));
    n.size = size;
  }

  void refuse_special(const Node& node, std::size_t line, std::size_t column) const {
    if (node.special == Special::None) return;
    fail_no_constructor(node.special == Special::Merge ? "tag:yaml.org,2002:merge" : "tag:yaml.org,2002:value", line,
                        column);
  }

  // Hands a finished node to its place: the root if nothing is open, else an item of the open
  // sequence, or in turn a key and a value of the open mapping.
  void attach(Node& child, std::size_t line, std::size_t column) {
    if (stack_.empty()) {
      refuse_special(child, line, column);
      doc_.root = &child;
      return;
    }
    Frame& f = stack_.back();
    if (f.node->kind == NodeKind::Sequence) {
      refuse_special(child, line, column);
      f.node->items.push_back(&child);
      return;
    }
    if (!f.key) {
      // JSON keys are text, so only scalars can serve; an alias to a scalar passes too.
      if (child.kind != NodeKind::Scalar) {
        fail("while constructing a mapping at " + at(f.node->line, f.node->column) + ": found unhashable key", line,
             column);
      }
      f.key = &child;
      f.key_line = line;
      f.key_column = column;
      return;
    }
    Node& key = *f.key;
    // Cleared before any of the paths below, so that the next node is read as a key again.
    f.key = nullptr;
    if (key.special == Special::Merge) {
      // A second merge key is a key written twice too.
      if (f.merge_key) doc_.duplicates.push_back(YamlDuplicate{"<<", f.key_line, f.key_column});
      f.merge_key = true;
      // A repeated merge key is reported but still applied. Its mappings come after the earlier
      // ones in `merges`, so their values win.
      merge(f, child, line, column);
      return;
    }
    refuse_special(child, line, column);
    f.own.push_back(OwnPair{doc_.key_of(key), &child, f.key_line, f.key_column});
  }

  void merge(Frame& f, const Node& value, std::size_t line, std::size_t column) {
    const std::string context = "while constructing a mapping at " + at(f.node->line, f.node->column) + ": ";
    if (value.kind == NodeKind::Mapping) {
      // The source is complete by now, so its pairs already include whatever it merged itself, and
      // one level of copying is enough.
      f.merges.push_back(&value);
      return;
    }
    if (value.kind != NodeKind::Sequence) {
      fail(context + "expected a mapping or list of mappings for merging, but found scalar", line, column);
    }
    // Earlier mappings of the list take precedence: apply them last.
    for (auto it = value.items.rbegin(); it != value.items.rend(); ++it) {
      if ((*it)->kind != NodeKind::Mapping) {
        fail(context + "expected a mapping for merging, but found " + std::string(kind_name((*it)->kind)),
             (*it)->line, (*it)->column);
      }
      f.merges.push_back(*it);
    }
  }

  Tree& doc_;
  Parser parser_;
  std::vector<Frame> stack_;
  // Names are copied because the event that carried them is freed after each step. A name is bound
  // once per document, as anchor() refuses a second use.
  std::unordered_map<std::string, Node*> anchors_;
};

}  // namespace

// Held by pointer, so moving a YamlDocument leaves the Tree where it is and the pointers inside it
// stay valid. A moved-from document has no Tree and may only be destroyed or assigned to.
struct YamlDocument::Impl {
  Tree tree;
};

YamlDocument::YamlDocument(std::string_view text, std::size_t expansion_limit) : impl_(std::make_unique<Impl>()) {
  constexpr std::size_t MAX_CAP = std::numeric_limits<std::size_t>::max() / 4;
  // One more than the limit, so a size that saturates at the cap is known to be over it, while a
  // size equal to the limit still passes. The upper bound keeps the sums in Tree::add() from
  // wrapping.
  impl_->tree.cap = expansion_limit >= MAX_CAP ? MAX_CAP : expansion_limit + 1;
  // The Composer is gone after this statement, and the tree keeps no view into `text`. A parse
  // error leaves the constructor as an exception.
  Composer(impl_->tree, text).run();
}

YamlDocument::~YamlDocument() = default;
YamlDocument::YamlDocument(YamlDocument&&) noexcept = default;
YamlDocument& YamlDocument::operator=(YamlDocument&&) noexcept = default;

bool YamlDocument::is_mapping() const {
  return impl_->tree.root && impl_->tree.root->kind == NodeKind::Mapping;
}

std::size_t YamlDocument::expanded_size() const {
  const Tree& t = impl_->tree;
  if (t.over) return t.cap;
  // An empty stream becomes `null`, which takes 4 bytes.
  return t.root ? t.root->size : 4;
}

bool YamlDocument::exceeds_limit() const { return expanded_size() >= impl_->tree.cap; }

Json YamlDocument::to_json() const {
  const Tree& t = impl_->tree;
  // Has to come before build(). A chain of lists that each name the previous one twice doubles
  // with every level, yet its size is known from one sum per node without expanding anything.
  if (exceeds_limit()) throw YamlError("expansion too large: more than " + std::to_string(t.cap - 1) + " bytes");
  return t.root ? build(*t.root) : Json(nullptr);
}

const std::vector<YamlDuplicate>& YamlDocument::duplicates() const { return impl_->tree.duplicates; }

Json load_yaml(std::string_view text, std::vector<YamlDuplicate>* duplicates) {
  YamlDocument doc(text);
  // Copied before to_json(), so the caller has the duplicates even when the expansion limit makes
  // that call throw. If parsing itself fails, the vector is left as it was.
  if (duplicates) *duplicates = doc.duplicates();
  return doc.to_json();
}

}  // namespace quenz_brolt::util
