// Helpers over dynamic JSON values.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quenz_brolt::util {

using Json = nlohmann::ordered_json;

// Truth of a dynamic value: null, false, 0, 0.0, "", [] and {} are false.
bool truthy(const Json& value);

// A JSON integer, or a boolean where Python's bool counts as an int.
bool is_int_like(const Json& value);

// Python equality of two values: True == 1 == 1.0, lists and objects element-wise.
bool py_equal(const Json& a, const Json& b);

}  // namespace quenz_brolt::util
