/*
 * Parses TOML text with toml++ and copies the tree into ordered JSON by recursion, so nothing in
 * the result refers to the parsed table. Tables and arrays recurse, plain scalars convert
 * directly, and the dates and times that remain become text.
 */
#include "util/toml.hpp"

#include "util/errors.hpp"

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace quenz_brolt::util {

namespace {

using Json = nlohmann::ordered_json;

// A node of another kind would give an empty text, so toml_to_json calls this only after ruling
// out the other kinds.
std::string toml_text(const toml::node& node) {
  std::ostringstream out;
  if (const auto* v = node.as_date()) {
    out << v->get();
  } else if (const auto* t = node.as_time()) {
    out << t->get();
  } else if (const auto* dt = node.as_date_time()) {
    out << dt->get();
  }
  return out.str();
}

Json toml_to_json(const toml::node& node) {
  if (const auto* table = node.as_table()) {
    // toml++ keeps keys sorted; the document order is the order of their
    // first appearance in the source.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    entries.reserve(table->size());
    for (auto&& [key, value] : *table) entries.emplace_back(&key, &value);
    // Compares line first, then column, so keys of an inline table on one line are ordered too: {
    // b = 1, a = 2 } arrives as a, b and leaves as b, a.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return std::tie(pa.line, pa.column) < std::tie(pb.line, pb.column);
    });
    Json out = Json::object();
    for (const auto& [key, value] : entries) out[std::string(key->str())] = toml_to_json(*value);
    return out;
  }
  if (const auto* array = node.as_array()) {
    Json out = Json::array();
    for (const auto& element : *array) out.push_back(toml_to_json(element));
    return out;
  }
  if (const auto* s = node.as_string()) return Json(s->get());
  if (const auto* i = node.as_integer()) return Json(i->get());
  if (const auto* f = node.as_floating_point()) return Json(f->get());
  if (const auto* b = node.as_boolean()) return Json(b->get());
  return Json(toml_text(node));
}

}  // namespace

Json parse_toml(std::string_view text) {
  try {
    const toml::table table = toml::parse(text);
    return toml_to_json(table);
  } catch (const toml::parse_error& e) {
    // The position goes into the message because the toml++ exception does not leave this
    // function.
    const auto& at = e.source().begin;
    throw InvalidValueError(std::string(e.description()) + " (line " + std::to_string(at.line) + ", column " +
                            std::to_string(at.column) + ")");
  }
}

}  // namespace quenz_brolt::util
