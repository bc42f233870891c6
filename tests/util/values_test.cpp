/*
 * Checks that JSON values follow Python's rules for truth and equality, where true equals 1 and 1
 * equals 1.0.
 */
#include "util/values.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::util {
namespace {

TEST(Values, Truthy) {
  for (const Json& v : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()}) {
    EXPECT_FALSE(truthy(v)) << v.dump();
  }
  // A container is true once it has an element, even a false one such as 0 or null.
  for (const Json& v : {Json(true), Json(-1), Json(0.5), Json(" "), Json::array({0}), Json{{"a", nullptr}}}) {
    EXPECT_TRUE(truthy(v)) << v.dump();
  }
}

TEST(Values, PythonEquality) {
  EXPECT_TRUE(py_equal(Json(true), Json(1)));
  EXPECT_TRUE(py_equal(Json(1), Json(1.0)));
  EXPECT_TRUE(py_equal(Json::array({1, "a"}), Json::array({1.0, "a"})));
  EXPECT_FALSE(py_equal(Json("1"), Json(1)));
  EXPECT_FALSE(py_equal(Json(nullptr), Json(false)));
  EXPECT_TRUE(is_int_like(Json(true)));
  // Equality with 1 is not enough: the type decides.
  EXPECT_FALSE(is_int_like(Json(1.0)));
}

}  // namespace
}  // namespace quenz_brolt::util
