/*
 * Looks up and copies members of Json values, with `member` as the one lookup the other readers
 * build on. Absence is a null pointer there, and each caller turns it into its own default. The
 * pointer leads into the value passed in, so it is good only while that value lives and is not
 * changed.
 */
#include "util/json_access.hpp"

#include "util/errors.hpp"
#include "util/values.hpp"

#include <utility>

namespace quenz_brolt::util {

const Json* member(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

const Json* member(const Json& value, std::string_view section, std::string_view key) {
  const Json* sec = member(value, section);
  return sec ? member(*sec, key) : nullptr;
}

// A member that is present but null counts as found: the result is then null, not the fallback.
Json member_or(const Json& value, std::string_view key, Json fallback) {
  const Json* m = member(value, key);
  return m ? *m : std::move(fallback);
}

Json member_or_null(const Json& value, std::string_view key) { return member_or(value, key, nullptr); }

void reserve_members(Json& object, std::size_t members) {
  if (object.is_object()) object.get_ref<Json::object_t&>().reserve(members);
}

Json object_with_room(std::size_t members) {
  Json object = Json::object();
  reserve_members(object, members);
  return object;
}

std::string text_member(const Json& value, std::string_view key) {
  const Json* m = member(value, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

std::string optional_text(const Json& value, std::string_view key, std::string_view what) {
  const Json* m = member(value, key);
  // Tested before the type, so a false value of another kind gives the empty text instead of a
  // TypeError.
  if (!m || !truthy(*m)) return "";
  if (!m->is_string()) throw TypeError(std::string(what) + " is not text");
  return m->get<std::string>();
}

const char* kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return "a mapping";
    case Json::value_t::array: return "a list";
    case Json::value_t::string: return "a text";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::null: return "null";
    // Signed, unsigned and floating-point numbers are separate types in the library and share this
    // name.
    default: return "a number";
  }
}

}  // namespace quenz_brolt::util
