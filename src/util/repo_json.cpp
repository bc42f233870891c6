#include "util/repo_json.hpp"

#include "util/errors.hpp"
#include "util/json_text.hpp"
#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quenz_brolt::util {

namespace {

// A number as sign, significant digits (no leading or trailing zeros) and
// power of ten; nothing for a text that is no JSON number.
struct Decimal {
  bool negative = false;
  std::string digits;
  long long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

std::optional<Decimal> decimal_of(std::string_view text) {
  Decimal d;
  std::size_t i = 0;
  auto is_digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
  if (i < text.size() && text[i] == '-') {
    d.negative = true;
    ++i;
  }
  if (!is_digit(i)) return std::nullopt;
  while (is_digit(i)) d.digits.push_back(text[i++]);
  if (i < text.size() && text[i] == '.') {
    if (!is_digit(++i)) return std::nullopt;
    while (is_digit(i)) {
      d.digits.push_back(text[i++]);
      --d.exponent;
    }
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
    if (!is_digit(i)) return std::nullopt;
    long long e = 0;
    // Far beyond any float's range, the exact power no longer matters.
    while (is_digit(i)) e = std::min<long long>(e * 10 + (text[i++] - '0'), 1'000'000'000'000LL);
    d.exponent += minus ? -e : e;
  }
  if (i != text.size()) return std::nullopt;
  const std::size_t first = d.digits.find_first_not_of('0');
  if (first == std::string::npos) return Decimal{d.negative, "", 0};
  d.digits.erase(0, first);
  while (d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  return d;
}

// Finds the first number that the writer would not write back as the same
// number. Integers within 64 bits are kept exactly; the reader hands over
// every other number as a float with its literal.
class NumberCheck : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> changed;

  bool number_float(double value, const std::string& literal) override {
    if (decimal_of(literal) == decimal_of(to_json_compact(Json(value)))) return true;
    changed = literal;
    return false;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(std::int64_t) override { return true; }
  bool number_unsigned(std::uint64_t) override { return true; }
  bool string(std::string&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(std::string&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

nlohmann::ordered_json parse_repo_json(std::string_view text) {
  if (starts_with(text, "\xEF\xBB\xBF")) throw JsonParseError("unexpected UTF-8 byte-order mark");
  return parse_json(text);
}

nlohmann::ordered_json parse_rewritable_json(std::string_view text) {
  Json doc = parse_json_unique(text);
  NumberCheck check;
  Json::sax_parse(text.begin(), text.end(), &check);
  if (check.changed) {
    constexpr std::size_t SHOWN = 40;
    std::string shown = *check.changed;
    if (shown.size() > SHOWN) shown = shown.substr(0, SHOWN) + "...";
    throw JsonParseError("the number " + shown + " would change when the file is written back");
  }
  return doc;
}

}  // namespace quenz_brolt::util
