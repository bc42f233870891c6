/*
 * Converts between JSON text and Json trees, with one nesting limit for both directions. Writing
 * runs through write_value, which recurses with the current level and leaves pure ASCII,
 * everything else being escaped. Whole texts are read by check_text and then the library's reader,
 * directly or through a builder that sees each event. The pruned readers use PrunedParser, a
 * recursive-descent parser for a single use: its methods share one position in a window, and what
 * they consume they leave behind pos_.
 */
#include "util/json_text.hpp"

#include "util/errors.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace quenz_brolt::util {

namespace {

// A text with exactly this many brackets open at once passes; one more is refused, in reading and
// in writing.
constexpr int MAX_DEPTH = MAX_JSON_DEPTH;

void put_u(std::string& out, unsigned v) {
  static constexpr char HEX[] = "0123456789abcdef";
  const char escaped[6] = {'\\', 'u', HEX[(v >> 12) & 15], HEX[(v >> 8) & 15], HEX[(v >> 4) & 15], HEX[v & 15]};
  out.append(escaped, sizeof escaped);
}

// Printable ASCII other than '"' and '\\' is written as it is.
constexpr std::array<bool, 256> AS_IS = [] {
  // All entries start false, so control characters, 0x7F and the bytes of non-ASCII text go the
  // slow way through write_string.
  std::array<bool, 256> table{};
  for (int b = 0x20; b < 0x7F; ++b) table[static_cast<std::size_t>(b)] = b != '"' && b != '\\';
  return table;
}();
bool written_as_is(unsigned char b) { return AS_IS[b]; }

// Alternates between copying a run of plain bytes and escaping one character. Each round moves i
// forward, which is what ends the loop.
void write_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    // A run of bytes written as they are goes in one piece.
    std::size_t run = i;
    while (run < s.size() && written_as_is(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Moves i past the whole UTF-8 sequence, so this branch needs no increment.
    const char32_t cp = utf8::decode_next(s, i);
    switch (cp) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (cp >= 0x10000) {
          const char32_t v = cp - 0x10000;
          put_u(out, 0xD800 + static_cast<unsigned>(v >> 10));
          put_u(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        } else {
          put_u(out, static_cast<unsigned>(cp));
        }
    }
  }
  out.push_back('"');
}

void write_float(std::string& out, double d) {
  // Standard JSON has no form for these values; the words are those of Python's json module. They
  // are tested here because py_float_repr spells them "nan" and "inf".
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d > 0 ? "Infinity" : "-Infinity";
  } else {
    out += py_float_repr(d);
  }
}

// Indent 2 at level 3 gives six spaces. The indent must not be negative, as the product is
// converted to an unsigned size.
void newline(std::string& out, int indent, int level) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(indent * level), ' ');
}

// Whether a value `level` containers deep stays within the readers' limit:
// a container opens one bracket more.
bool within_depth(const Json& v, int level) { return level + (v.is_structured() ? 1 : 0) <= MAX_DEPTH; }

// Appends v to out. `level` counts the containers already open around v, and a negative indent
// means a single line with a space after each comma. When it throws, out may already hold part of
// the text.
void write_value(std::string& out, const Json& v, int indent, int level) {
  // If the limit were 2, [[1]] would pass, since the inner list counts 1 + 1 and the number 2 + 0,
  // while [[[]]] would fail at the third list with 2 + 1.
  if (!within_depth(v, level)) throw InvalidValueError("JSON value nested too deeply");
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
    // Binary and discarded values have no JSON form and are written as null instead of being
    // refused.
    case Json::value_t::binary:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<long long>());
      return;
    case Json::value_t::number_unsigned:
      // Read as unsigned, so that values above the signed 64-bit maximum keep their digits.
      out += std::to_string(v.get<unsigned long long>());
      return;
    case Json::value_t::number_float:
      write_float(out, v.get<double>());
      return;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      // Handled apart so that an empty list stays "[]" when indenting, without a line break
      // between the brackets.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        if (indent >= 0) {
          newline(out, indent, level + 1);
        } else if (!first) {
          out.push_back(' ');
        }
        first = false;
        write_value(out, e, indent, level + 1);
      }
      // One level less than the elements, which puts the closing bracket under the start of the
      // line that opened it.
      if (indent >= 0) newline(out, indent, level);
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      // Members come out in their stored order, as Json is the library's ordered type.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        if (indent >= 0) {
          newline(out, indent, level + 1);
        } else if (!first) {
          out.push_back(' ');
        }
        first = false;
        write_string(out, it.key());
        out += ": ";
        write_value(out, it.value(), indent, level + 1);
      }
      if (indent >= 0) newline(out, indent, level);
      out.push_back('}');
      return;
    }
  }
}

// Nesting depth of a JSON text, brackets inside strings ignored.
int max_depth(std::string_view text) {
  // For [[],[]] the depth runs 1, 2, 1, 2, 1, 0 and the result is 2. Mismatched brackets go
  // unnoticed here and are left to the reader.
  int depth = 0, best = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      best = std::max(best, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return best;
}

// A strict JSON checker that builds only the object members a rule keeps;
// what it drops is checked byte by byte but never built. It reads its text
// through a window that a source refills, so a large text is never held whole.
class PrunedParser {
 public:
  // The text is not copied and must outlive the parser. Without a source, the window is the whole
  // text and is never refilled.
  PrunedParser(std::string_view text, PruneRule rule, bool py_blanks)
      : data_(text.data()), end_(text.size()), rule_(rule), py_blanks_(py_blanks) {}
  // The window starts empty and the first look-ahead fills it. data_ points into own_, so own_ has
  // to be declared before it and the parser must not be copied or moved.
  PrunedParser(const JsonSource& source, PruneRule rule, bool py_blanks)
      : source_(&source), own_(CHUNK, '\0'), data_(own_.data()), rule_(rule), py_blanks_(py_blanks) {}

  Json parse() {
    skip_outer_blanks();
    // The rule is consulted only when the top-level value is an object; any other value is kept
    // whole.
    Json out = peek() == '{' ? object(0) : kept_value(0);
    skip_outer_blanks();
    if (available(1)) fail("unexpected text after the value");
    return out;
  }

 private:
  // Far larger than the longest look-ahead, the five bytes of "false", so a refill always has room
  // to read into and a 0 from the source can only mean its end.
  static constexpr std::size_t CHUNK = 65536;

  [[noreturn]] void fail(const char* what) const {
    throw JsonParseError(std::string(what) + " at byte " + std::to_string(consumed_ + pos_));
  }

  // Whether `n` bytes lie ahead, refilling the window when a source gives more.
  bool available(std::size_t n) {
    // A source may give fewer bytes than it was offered room for, so this repeats until n bytes
    // are there or the source returns 0.
    while (end_ - pos_ < n) {
      if (!source_ || at_eof_) return false;
      // The move below overwrites the consumed bytes, so those that belong to a kept value are
      // saved first.
      if (capturing_) capture_.append(data_ + capture_from_, pos_ - capture_from_);
      capture_from_ = 0;
      const std::size_t left = end_ - pos_;
      // The unread tail goes to the front; the ranges may overlap, hence memmove. A view taken
      // from ahead() before this point no longer shows the same bytes.
      std::memmove(own_.data(), data_ + pos_, left);
      consumed_ += pos_;
      pos_ = 0;
      end_ = left;
      const std::size_t got = (*source_)(own_.data() + end_, own_.size() - end_);
      if (got == 0) at_eof_ = true;
      end_ += got;
    }
    return true;
  }
  // The end of the input reads as '\0'. No value starts with that character, so a truncated text
  // runs into an error.
  char peek() { return available(1) ? data_[pos_] : '\0'; }
  std::string_view ahead() const { return std::string_view(data_ + pos_, end_ - pos_); }

  void skip_blanks() {
    while (available(1)) {
      const char c = data_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }
  // Around the value: JSON's blanks, or every white space of Python's strip.
  void skip_outer_blanks() {
    if (!py_blanks_) return skip_blanks();
    while (available(1)) {
      // Tries to bring a whole UTF-8 sequence into the window. Near the end there may be fewer
      // bytes, so the result is not checked.
      available(4);
      const std::string_view rest = ahead();
      std::size_t next = 0;
      if (!is_py_space(utf8::decode_next(rest, next))) return;
      pos_ += next;
    }
  }
  void expect(char c) {
    if (peek() != c || !available(1)) fail("unexpected character");
    ++pos_;
  }
  // Steps into an object or array; false when it closes at once.
  bool open_container(int& depth, char close) {
    // Raises the caller's own depth, so members read afterwards are counted as inside this
    // container.
    if (++depth > MAX_DEPTH) fail("JSON text nested too deeply");
    ++pos_;
    skip_blanks();
    if (peek() != close) return true;
    ++pos_;
    return false;
  }
  // A member's name and its colon; the name decoded into *key when given.
  void member_name(std::string* key) {
    if (peek() != '"') fail("expected a member name");
    string(key);
    skip_blanks();
    expect(':');
    skip_blanks();
  }
  // After a member or element: true for a comma, false for the closing bracket.
  bool next_item(char close) {
    skip_blanks();
    if (peek() == ',') {
      // The caller must now read another item, which is why a trailing comma fails: after "[1," a
      // closing bracket is an invalid number.
      ++pos_;
      skip_blanks();
      return true;
    }
    expect(close);
    return false;
  }

  // Asks the rule about each member by its path of names: a, then b for the member b inside a. The
  // rule is not asked about anything below a member that is kept or dropped, nor inside lists.
  Json object(int depth) {
    Json out = Json::object();
    if (!open_container(depth, '}')) return out;
    do {
      std::string key;
      member_name(&key);
      path_.push_back(std::move(key));
      const Prune what = rule_(path_);
      if (what == Prune::Drop) {
        value(depth);
      } else {
        // Descending needs an object; a member of another kind is kept whole.
        Json member = what == Prune::Descend && peek() == '{' ? object(depth) : kept_value(depth);
        // The name comes from path_, so this has to precede pop_back. A repeated name overwrites
        // the earlier value.
        out[path_.back()] = std::move(member);
      }
      path_.pop_back();
    } while (next_item('}'));
    return out;
  }

  // A value checked, then built from its own bytes.
  Json kept_value(int depth) {
    // One capture buffer is enough, because value() never calls back into kept_value.
    capture_.clear();
    capturing_ = true;
    capture_from_ = pos_;
    value(depth);
    // Adds what is still in the window; earlier pieces were saved by available() at each refill.
    capture_.append(data_ + capture_from_, pos_ - capture_from_);
    capturing_ = false;
    try {
      // Correct grammar is not enough here: 1e999 passes value() but overflows a double, and the
      // library throws.
      return Json::parse(capture_.begin(), capture_.end());
    } catch (const nlohmann::json::exception&) {
      fail("invalid value");
    }
  }

  // Checks one value and steps past it.
  void value(int depth) {
    // Recursion is bounded by the depth check in open_container. A character that starts no value
    // ends up in number(), which refuses it.
    switch (peek()) {
      case '{':
        if (!open_container(depth, '}')) return;
        do {
          member_name(nullptr);
          value(depth);
        } while (next_item('}'));
        return;
      case '[':
        if (!open_container(depth, ']')) return;
        do {
          value(depth);
        } while (next_item(']'));
        return;
      case '"':
        string(nullptr);
        return;
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

  void literal(std::string_view word) {
    // What follows the word is not looked at: "nullx" passes here and fails in the caller at the
    // x.
    if (!available(word.size()) || ahead().substr(0, word.size()) != word) fail("invalid literal");
    pos_ += word.size();
  }

  bool digit() { return available(1) && data_[pos_] >= '0' && data_[pos_] <= '9'; }
  void digits() {
    if (!digit()) fail("invalid number");
    while (digit()) ++pos_;
  }
  void number() {
    if (peek() == '-') ++pos_;
    // A leading zero stands alone: "012" ends after the 0, and the caller fails at the 1.
    if (peek() == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (peek() == '.') {
      ++pos_;
      digits();
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      digits();
    }
  }

  char32_t hex4() {
    // All four digits are fetched at once, so the loop can index the window without a refill.
    if (!available(4)) fail("invalid escape");
    char32_t v = 0;
    for (int k = 0; k < 4; ++k, ++pos_) {
      const char c = data_[pos_];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<char32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<char32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<char32_t>(c - 'A' + 10);
      } else {
        fail("invalid escape");
      }
    }
    return v;
  }

  // Steps over printable ASCII other than '"' and '\\', eight bytes at a time
  // while none of them needs a closer look.
  void skip_plain_bytes() {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    // Nonzero exactly when some byte of v is zero: the lowest zero byte becomes 0xFF by the
    // subtraction while its own top bit was clear. Without a zero byte nothing borrows, and the
    // mask removes every top bit that v already had.
    const auto has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    while (end_ - pos_ >= 8) {
      std::uint64_t w;
      // Copied because pos_ need not be aligned for an eight-byte read.
      std::memcpy(&w, data_ + pos_, 8);
      // The tests find a byte from 0x80 up, one below 0x20 (its upper three bits are clear), a
      // quote and a backslash. They tell only that the word holds one; the loop below finds where.
      if ((w & HIGHS) | has_zero(w & ~(0x1FULL * ONES)) | has_zero(w ^ ('"' * ONES)) | has_zero(w ^ ('\\' * ONES))) break;
      pos_ += 8;
    }
    // Also takes the last bytes, fewer than eight. It stops at the window's end without refilling,
    // which string() does.
    while (pos_ < end_) {
      const auto b = static_cast<unsigned char>(data_[pos_]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++pos_;
    }
  }

  // A string at the opening quote; its decoded text goes to *out when given.
  void string(std::string* out) {
    ++pos_;
    for (;;) {
      const std::size_t run = pos_;
      skip_plain_bytes();
      if (out) out->append(data_ + run, pos_ - run);
      // The run is already in *out, so a refill may discard it. The next round takes a new start,
      // since the refill resets pos_.
      if (pos_ == end_) {
        if (!available(1)) fail("unterminated string");
        continue;
      }
      const auto b = static_cast<unsigned char>(data_[pos_]);
      if (b == '"') {
        ++pos_;
        return;
      }
      if (b < 0x20) fail("control character in string");
      if (b >= 0x80) {
        available(4);
        const std::string_view rest = ahead();
        std::size_t next = 0;
        // The decoder gives REPLACEMENT for malformed bytes but also for a genuine U+FFFD, which
        // is recognised by its three bytes.
        if (utf8::decode_next(rest, next) == utf8::REPLACEMENT && rest.substr(0, next) != "\xEF\xBF\xBD") {
          fail("invalid UTF-8 in string");
        }
        if (out) out->append(rest.substr(0, next));
        pos_ += next;
        continue;
      }
      ++pos_;  // the backslash
      if (!available(1)) fail("invalid escape");
      const char e = data_[pos_++];
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          char32_t cp = hex4();
          // A low half is valid only after a high one, where it is consumed together with it
          // below.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone low surrogate");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!available(2) || ahead().substr(0, 2) != "\\u") fail("lone high surrogate");
            pos_ += 2;
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (out) utf8::append(*out, cp);
          // Goes on with the outer loop, past the push_back of `plain`, which is not set for this
          // escape.
          continue;
        }
        default:
          // Back to the offending letter, so that the error names its position.
          --pos_;
          fail("invalid escape");
      }
      if (out) out->push_back(plain);
    }
  }

  const JsonSource* source_ = nullptr;
  std::string own_;           // the window's storage when a source fills it
  const char* data_;
  std::size_t pos_ = 0;       // next byte in the window
  std::size_t end_ = 0;       // end of the bytes in the window
  std::size_t consumed_ = 0;  // bytes before the window
  bool at_eof_ = false;
  bool capturing_ = false;    // the bytes of a kept value go to capture_
  std::size_t capture_from_ = 0;
  std::string capture_;
  PruneRule rule_;
  bool py_blanks_;
  std::vector<std::string> path_;
};

}  // namespace

std::string py_float_repr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // The shortest scientific form that reads back as the same value. Not
  // std::to_chars: libstdc++'s float formatting makes the program load libm.
  char buf[64];
  int len = 0;
  // Tries one significant digit, then two and so on: 1234.5 stops at precision 4 with
  // "1.2345e+03". Seventeen digits identify every finite double, so a match is found before the
  // loop runs out.
  for (int precision = 0; precision <= 17; ++precision) {
    len = std::snprintf(buf, sizeof buf, "%.*e", precision, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string_view sci(buf, static_cast<std::size_t>(len));
  std::string out;
  // The sign is set aside so that `digits` holds digits only. Negative zero keeps it and becomes
  // "-0.0".
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  const int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // For 1234.5 the digits are 12345 and exp10 is 3, so the point falls after decpt = 4 digits.
  const int decpt = exp10 + 1;  // value = 0.DIGITS * 10^decpt
  const int nd = static_cast<int>(digits.size());
  // The bounds of Python's repr: 0.0001 has decpt -3 and stays plain, 0.00001 has -4 and becomes
  // "1e-05"; 1e15 has 16 and stays plain, 1e16 has 17 and becomes "1e+16".
  if (decpt <= -4 || decpt > 16) {
    out.push_back(digits[0]);
    if (nd > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += ebuf;
  } else if (decpt <= 0) {
    out += "0.";
    // For 0.001 decpt is -2, which puts two zeros before the 1.
    out.append(static_cast<std::size_t>(-decpt), '0');
    out += digits;
  } else if (decpt >= nd) {
    out += digits;
    // For 100 the digits are "1" and decpt is 3, so two zeros are added. The ".0" keeps the number
    // a float when read back.
    out.append(static_cast<std::size_t>(decpt - nd), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(decpt));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(decpt));
  }
  return out;
}

// Applies write_value's depth test without writing or throwing. `level` is the number of
// containers the value will sit in, so 1 asks whether it fits inside one object.
bool fits_json_depth(const Json& value, int level) {
  if (!within_depth(value, level)) return false;
  if (!value.is_structured()) return true;
  for (const auto& item : value) {
    if (!fits_json_depth(item, level + 1)) return false;
  }
  return true;
}

std::string to_json(const Json& value, int indent) {
  std::string out;
  // A negative indent becomes 0, which still breaks lines: to write_value a negative one means the
  // single-line form of to_json_compact.
  write_value(out, value, indent < 0 ? 0 : indent, 0);
  return out;
}

std::string to_json_compact(const Json& value) {
  std::string out;
  write_value(out, value, -1, 0);
  return out;
}

std::string json_quote(std::string_view text) {
  std::string out;
  write_string(out, text);
  return out;
}

namespace {

JsonParseError parse_failure(const nlohmann::json::exception& e) {
  std::string msg = e.what();
  // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
  if (auto pos = msg.find("] "); msg.rfind("[json.exception.", 0) == 0 && pos != std::string::npos) {
    // Only a message that starts with the prefix is cut, so a bracket elsewhere in a message does
    // no harm.
    msg = msg.substr(pos + 2);
  }
  return JsonParseError(msg);
}

// The reader's own tree builder, except that an integer literal too large
// for 64 bits (which the reader hands over as a float) is built as the
// integer bound on its side.
class SaturatingBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using json_sax_dom_parser::json_sax_dom_parser;

  bool number_float(double value, const std::string& literal) {
    // A point or an exponent marks a real float, which is stored as such; only a literal of plain
    // digits is an overflowed integer.
    if (literal.find_first_of(".eE") != std::string::npos) return json_sax_dom_parser::number_float(value, literal);
    // -9223372036854775809 becomes -9223372036854775808, and 18446744073709551616 becomes
    // 18446744073709551615.
    if (literal.front() == '-') return number_integer(std::numeric_limits<std::int64_t>::min());
    return number_unsigned(std::numeric_limits<std::uint64_t>::max());
  }
};

// What the reader would pass over: nlohmann ends a text at a NUL byte (so
// what follows it is never checked) and skips a leading byte-order mark.
void check_text(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    throw JsonParseError("NUL byte in the JSON text at byte " + std::to_string(nul));
  }
  if (text.substr(0, 3) == "\xEF\xBB\xBF") throw JsonParseError("unexpected UTF-8 byte-order mark");
  // Runs before parsing, so no tree is built from a text that is too deep.
  if (max_depth(text) > MAX_DEPTH) throw JsonParseError("JSON text nested too deeply");
}

// Forwards to the reader's tree builder, refusing an object member whose
// name the same object already holds.
class UniqueKeys {
 public:
  explicit UniqueKeys(Json& out) : builder_(out) {}

  bool null() { return builder_.null(); }
  bool boolean(bool v) { return builder_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return builder_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return builder_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return builder_.number_float(v, s); }
  bool string(std::string& v) { return builder_.string(v); }
  bool binary(Json::binary_t& v) { return builder_.binary(v); }
  bool start_object(std::size_t n) {
    // One set of names for each open object, so the same name may recur in a nested or sibling
    // object. Arrays need none, as names occur only directly in objects.
    names_.emplace_back();
    return builder_.start_object(n);
  }
  bool key(std::string& name) {
    // Must come before the builder sees the name, since a second member of that name would replace
    // the first there.
    if (!names_.back().insert(name).second) throw JsonParseError("duplicate member name " + json_quote(name));
    return builder_.key(name);
  }
  bool end_object() {
    names_.pop_back();
    return builder_.end_object();
  }
  bool start_array(std::size_t n) { return builder_.start_array(n); }
  bool end_array() { return builder_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    return builder_.parse_error(at, token, e);
  }

 private:
  nlohmann::detail::json_sax_dom_parser<Json> builder_;
  std::vector<std::set<std::string>> names_;
};

}  // namespace

Json parse_json(std::string_view text) {
  check_text(text);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw parse_failure(e);
  }
}

namespace {

// The document read through one of the builders above.
template <class Builder>
Json parse_with(std::string_view text) {
  check_text(text);
  try {
    Json out;
    // The builder writes into out by reference, so out is declared first and outlives it.
    Builder builder(out);
    // The result needs no test: on a parse error the builders throw, which is the library's
    // default for its tree builder.
    Json::sax_parse(text.begin(), text.end(), &builder);
    return out;
  } catch (const nlohmann::json::exception& e) {
    throw parse_failure(e);
  }
}

}  // namespace

Json parse_json_unique(std::string_view text) { return parse_with<UniqueKeys>(text); }

Json parse_json_saturated(std::string_view text) { return parse_with<SaturatingBuilder>(text); }

Json parse_json_pruned(std::string_view text, PruneRule rule, bool py_blanks) {
  // There is no check_text here: the parser itself refuses raw NUL bytes, a leading byte-order
  // mark and too deep nesting.
  return PrunedParser(text, rule, py_blanks).parse();
}

Json parse_json_pruned(const JsonSource& source, PruneRule rule, bool py_blanks) {
  // The parser keeps a pointer to the source and calls it during parse() only, so the source need
  // not outlive this call.
  return PrunedParser(source, rule, py_blanks).parse();
}

}  // namespace quenz_brolt::util
