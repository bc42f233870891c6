/*
 * Covers lookups that tolerate absent members and values of the wrong kind. The member functions
 * answer with a pointer, a null or a fallback where nothing is found, while optional_text throws
 * for a set value that is not text. The shared rule is that a member holding null is present, not
 * missing.
 */
#include "util/json_access.hpp"

#include "util/errors.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt::util {
namespace {

TEST(JsonAccess, MemberNeverThrowsNorInserts) {
  const Json doc = Json::parse(R"({"a": {"b": 1}, "t": "x", "n": null, "z": 0, "l": [1]})");
  ASSERT_NE(member(doc, "a"), nullptr);
  // With two names the first must be an object; otherwise the answer is a null pointer, as the
  // text and list checks below show.
  EXPECT_EQ(*member(doc, "a", "b"), 1);
  EXPECT_EQ(member(doc, "missing"), nullptr);
  EXPECT_EQ(member(doc, "t", "b"), nullptr);  // section is no object
  EXPECT_EQ(member(doc, "l", "0"), nullptr);
  EXPECT_EQ(member(Json::array({1}), "a"), nullptr);
  EXPECT_EQ(member(Json("text"), "a"), nullptr);
  EXPECT_EQ(member_or_null(doc, "missing"), nullptr);
  EXPECT_EQ(member_or_null(doc, "t"), "x");
  EXPECT_EQ(member_or_null(doc, "n"), nullptr);
  EXPECT_EQ(member_or(doc, "missing", 7), 7);
  EXPECT_EQ(member_or(doc, "n", 7), nullptr);  // a null member is no missing one
  EXPECT_EQ(member_or(doc, "z", 7), 0);
  EXPECT_EQ(member_or(Json("text"), "z", 7), 7);
  EXPECT_EQ(text_member(doc, "t"), "x");
  // A number is not converted: anything but text reads as empty.
  EXPECT_EQ(text_member(doc, "z"), "");
  // Still the five members it was parsed with, so asking for missing ones added nothing.
  EXPECT_EQ(doc.size(), 5u);
}

TEST(JsonAccess, OptionalTextRefusesOnlySetNonTexts) {
  const Json doc = Json::parse(R"({"t": "x", "n": null, "z": 0, "f": false, "e": "", "one": 1, "l": [1]})");
  EXPECT_EQ(optional_text(doc, "t", "path"), "x");
  // Null, zero, false, empty text and absence all read as unset, like Python's falsy values. A set
  // non-text such as 1 or a list is an error instead.
  for (const char* key : {"n", "z", "f", "e", "missing"}) EXPECT_EQ(optional_text(doc, key, "path"), "") << key;
  for (const char* key : {"one", "l"}) {
    try {
      optional_text(doc, key, "file path");
      // Reached only if nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << key;
    } catch (const TypeError& e) {
      // The message uses the label passed in, not the member's key.
      EXPECT_STREQ(e.what(), "file path is not text");
    }
  }
}

TEST(JsonAccess, KindNames) {
  EXPECT_STREQ(kind_name(Json::object()), "a mapping");
  EXPECT_STREQ(kind_name(Json::array()), "a list");
  EXPECT_STREQ(kind_name(Json("x")), "a text");
  EXPECT_STREQ(kind_name(Json(true)), "a boolean");
  EXPECT_STREQ(kind_name(Json(nullptr)), "null");
  // Whole numbers and fractions share one name.
  EXPECT_STREQ(kind_name(Json(1.5)), "a number");
  EXPECT_STREQ(kind_name(Json(2)), "a number");
}

}  // namespace
}  // namespace quenz_brolt::util
