/*
 * Turns a scenario and one call into a Reply that serves both the program's output and the
 * daemon's answer. answer() renders the action, lets find_entry choose the entry, then settles on
 * a failure, fixed text or a document, in that order; page() cuts a list of records down to the
 * requested slice. No state is kept between calls, so equal calls on the same scenario get equal
 * replies.
 */
#include "fakes/vektan_scenario.hpp"

#include "util/pytext.hpp"

#include <nlohmann/json.hpp>

namespace quenz_brolt::testing::fake_vektan {

namespace {

using util::Json;

// The tool "files" wins over its action, and "code" counts only under "search"; the four named
// actions apply to the remaining calls of any tool.
std::string default_key(const std::string& tool, const std::string& action) {
  if (tool == "files") return "files";
  if (tool == "search" && action == "code") return "matches";
  if (action == "endpoints" || action == "callers" || action == "references" || action == "hotspots") return action;
  return "symbols";
}

// Both sides are compared as rendered text, so 2 fits "2". Arguments the entry does not mention
// are ignored, but one it names must be present.
bool matches(const Json& entry, const Json& args) {
  const auto match = entry.find("match");
  if (match == entry.end()) return true;
  for (const auto& [key, value] : match->items()) {
    const auto arg = args.find(key);
    if (arg == args.end() || render(*arg) != render(value)) return false;
  }
  return true;
}

// When no entry under "symbol/callers" fits, the search goes on to "symbol". The result points
// into the scenario, so it is valid only while that lives unchanged.
const Json* find_entry(const Json& scenario, const std::string& tool, const std::string& action, const Json& args) {
  for (const std::string& key : {tool + "/" + action, tool}) {
    const auto it = scenario.find(key);
    if (it == scenario.end()) continue;
    if (it->is_array()) {
      for (const auto& entry : *it) {
        if (matches(entry, args)) return &entry;
      }
    } else if (matches(*it, args)) {
      return &*it;
    }
  }
  return nullptr;
}

// Numbers may come as JSON integers or as command-line text; other types count as absent.
std::optional<long long> int_arg(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<long long>();
  if (it->is_string()) return util::py_int(it->get<std::string>());
  return std::nullopt;
}

Json page(const Json& entry, const std::string& tool, const std::string& action, const Json& args) {
  const Json& records = entry["records"];
  const long long size = static_cast<long long>(records.size());
  // An offset past the end becomes the size and gives an empty page; a negative one becomes 0.
  const long long offset = std::min(std::max(int_arg(args, "offset").value_or(0), 0LL), size);
  const long long limit = std::max(int_arg(args, "limit").value_or(size), 0LL);
  // Of 5 records, offset 2 and limit 2 give end 4: records 2 and 3, with has_more true since 4 <
  // 5.
  const long long end = std::min(size, offset + limit);
  Json items = Json::array();
  for (long long i = offset; i < end; ++i) items.push_back(records[static_cast<std::size_t>(i)]);
  Json out = Json::object();
  const auto key = entry.find("key");
  out[key != entry.end() ? key->get<std::string>() : default_key(tool, action)] = items;
  if (const auto total = entry.find("total_count"); total == entry.end()) {
    out["total_count"] = size;
  } else if (!total->is_null()) {
    out["total_count"] = *total;
  }
  if (const auto more = entry.find("has_more"); more == entry.end()) {
    out["has_more"] = end < size;
  } else if (!more->is_null()) {
    out["has_more"] = *more;
  }
  return out;
}

std::string text_field(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// ["a", "b"] becomes "a,b". Booleans are handled first to come out in lower case; elements of a
// list go straight to py_str.
std::string render(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_array()) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ",";
      out += util::py_str(value[i]);
    }
    return out;
  }
  return util::py_str(value);
}

Reply answer(const Json& scenario, const std::string& tool, const Json& args) {
  Reply reply;
  const auto action_it = args.find("action");
  const std::string action = action_it != args.end() ? render(*action_it) : "";
  // A scenario that is not an object has no keys to search and ends as an unknown tool.
  const Json* found = scenario.is_object() ? find_entry(scenario, tool, action, args) : nullptr;
  if (!found) {
    reply.exit = 2;
    reply.error = "unknown tool: " + tool;
    reply.err = *reply.error + "\n";
    return reply;
  }
  const Json& entry = *found;
  if (const auto delay = entry.find("delay"); delay != entry.end() && delay->is_number()) {
    reply.delay = delay->get<double>();
  }
  reply.drop = entry.value("drop", false);
  reply.structured = entry.value("structured", false);
  if (const auto rpc = entry.find("rpc_error"); rpc != entry.end()) reply.rpc_error = *rpc;
  const int exit = entry.value("exit", 0);
  if (entry.contains("error")) {
    // An "error" entry fails even when its "exit" is 0 or left out: the status then becomes 1.
    reply.exit = exit != 0 ? exit : 1;
    reply.error = text_field(entry, "error");
    reply.err = *reply.error + "\n";
    reply.out = text_field(entry, "stdout");
  } else if (exit != 0) {
    reply.exit = exit;
    reply.err = text_field(entry, "stderr");
    reply.out = text_field(entry, "stdout");
    // The error output doubles as the daemon's tool-error text, without its surrounding
    // whitespace.
    reply.error = util::py_strip(reply.err);
  } else if (entry.contains("stdout")) {
    // No document is set here, so the daemon sends this text as it is.
    reply.out = text_field(entry, "stdout");
    reply.err = text_field(entry, "stderr");
  } else {
    reply.err = text_field(entry, "stderr");
    // "records" wins over "data"; an entry with neither answers an empty object.
    if (entry.contains("records")) {
      reply.document = page(entry, tool, action, args);
    } else if (const auto data = entry.find("data"); data != entry.end()) {
      reply.document = *data;
    } else {
      reply.document = Json::object();
    }
    reply.out = util::to_json_compact(*reply.document) + "\n";
  }
  return reply;
}

Json ready_status(int files_indexed, int symbols_indexed) {
  return Json{
      {"data", Json{{"status", "ready"}, {"files_indexed", files_indexed}, {"symbols_indexed", symbols_indexed}}}};
}

Json ready_scenario(const Json& entries, int files_indexed, int symbols_indexed) {
  Json scenario = Json::object();
  scenario["status"] = ready_status(files_indexed, symbols_indexed);
  // Laid over the status as well, so entries can replace it. The loop below fills only missing
  // tool keys: with just "symbol/callers" given, "symbol" still gets its empty list and answers
  // the other actions.
  for (const auto& [key, value] : entries.items()) scenario[key] = value;
  for (const char* tool : {"files", "search", "file", "architecture", "symbol", "quality", "tests", "git"}) {
    if (!scenario.contains(tool)) scenario[tool] = Json{{"records", Json::array()}};
  }
  return scenario;
}

}  // namespace quenz_brolt::testing::fake_vektan
