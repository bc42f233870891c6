/*
 * Applies Python's rules for truth and equality to JSON values. The truth test switches on the
 * stored type, while equality first brings numbers and booleans to a common form and then recurses
 * through arrays and objects. No state is kept between calls.
 */
#include "util/values.hpp"

#include <nlohmann/json.hpp>

namespace quenz_brolt::util {

bool truthy(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<long long>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return !value.empty();
  }
  return false;
}

bool is_int_like(const Json& value) { return value.is_number_integer() || value.is_boolean(); }

namespace {

bool numeric(const Json& v) { return v.is_number() || v.is_boolean(); }

double as_double(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  return v.get<double>();
}

}  // namespace

bool py_equal(const Json& a, const Json& b) {
  if (numeric(a) && numeric(b)) {
    if (a.is_number_float() || b.is_number_float()) return as_double(a) == as_double(b);
    auto as_int = [](const Json& v) -> long long {
      if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
      return v.get<long long>();
    };
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
      return a.get<unsigned long long>() == b.get<unsigned long long>();
    }
    // An unsigned value above the signed 64-bit maximum equals no signed value or boolean. Without
    // these two checks the cast in as_int would wrap, and 18446744073709551615 would compare equal
    // to -1.
    if (a.is_number_unsigned() && a.get<unsigned long long>() > 9223372036854775807ULL) return false;
    if (b.is_number_unsigned() && b.get<unsigned long long>() > 9223372036854775807ULL) return false;
    return as_int(a) == as_int(b);
  }
  // Numbers and booleans were settled above, so a type mismatch here, such as 1 against "1", means
  // unequal.
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!py_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      // Members are looked up by key, so their order doesn't matter. Equal sizes and unique keys
      // make one direction of lookup enough.
      auto other = b.find(it.key());
      if (other == b.end() || !py_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace quenz_brolt::util
