// Reading members of dynamic JSON values: never throws on a missing key or
// a value of another kind, never inserts (operator[] on a const object with
// a missing key is undefined behaviour; .value() throws on a type mismatch).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace quenz_brolt::util {

using Json = nlohmann::ordered_json;

// The member `key` of an object; none when `value` is no object or lacks it.
const Json* member(const Json& value, std::string_view key);

// The member `key` of the object member `section`; none when either is missing
// or not an object.
const Json* member(const Json& value, std::string_view section, std::string_view key);

// A copy of the member, `fallback` when there is none.
Json member_or(const Json& value, std::string_view key, Json fallback);

// A copy of the member, null when there is none.
Json member_or_null(const Json& value, std::string_view key);

// The member when it is a text, else the empty text.
std::string text_member(const Json& value, std::string_view key);

// A text member that counts only when set: absent, null and other false
// values read as the empty text; a set value that is not a text raises
// TypeError("<what> is not text").
std::string optional_text(const Json& value, std::string_view key, std::string_view what);

// Room for `members` members in an object (nothing for other values). An
// ordered object grows by copying its members, values and all (their keys are
// const, so they cannot move): one that takes large values is best given
// room for all of them first.
void reserve_members(Json& object, std::size_t members);
// An empty object with that room.
Json object_with_room(std::size_t members);

// The kind of a value for messages: "a mapping", "a list", "a text",
// "a boolean", "null" or "a number".
const char* kind_name(const Json& value);

}  // namespace quenz_brolt::util
