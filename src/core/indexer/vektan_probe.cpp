/*
 * Answers questions about the code index through either the daemon or the command-line program,
 * and returns the same kind of document from both. Query methods check some arguments, build a
 * JSON argument object and pass it to dispatch_query or dispatch_paginated_query. These ask
 * should_use_mcp for the transport and repeat a query on the command line when the daemon proves
 * unreachable. Transport failures become documents with "success" false, whereas invalid arguments
 * throw. The transport in use is kept in effective_mode_, which dispatching can change, so one
 * query can affect how the next one travels.
 */
#include "core/indexer/vektan_probe.hpp"

#include "core/indexer/vektan_results.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"
#include "util/process.hpp"
#include "util/pytext.hpp"
#include "util/values.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace quenz_brolt::core::indexer {

namespace {

using util::Json;
using namespace vektan_probe;
using vektan_results::failure;
using vektan_results::succeeded;

constexpr util::log::Logger LOG{"quenz_brolt.core.vektan_probe"};

constexpr const char* PROGRAM = "quenz-vektan";
constexpr const char* INSTALL_COMMAND = "pip install quenz-vektan";

// The daemon path's counterpart to the document run_query builds; that one also has "raw", the
// program's output.
Json success(Json data) {
  Json out = Json::object();
  out["success"] = true;
  out["data"] = std::move(data);
  return out;
}

// One command-line word per value. Booleans are written in lower case, as JSON has them, and lists
// are joined with commas: ["class", "function"] becomes "class,function".
std::string render_value(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_array()) {
    std::string out;
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ",";
      out += util::py_str(item);
      first = false;
    }
    return out;
  }
  return util::py_str(value);
}

Json call_args(const Json& args) { return args.is_object() ? args : Json::object(); }

// An empty filter is treated like an absent one and left out, so the indexer does not receive it
// as a condition to match.
void put_if_set(Json& args, const char* key, const std::optional<std::string>& value) {
  if (value && !value->empty()) args[key] = *value;
}

void put_if_set(Json& args, const char* key, const std::optional<std::vector<std::string>>& value) {
  if (value && !value->empty()) args[key] = *value;
}

Json with_action(const char* action) {
  Json args = Json::object();
  args["action"] = action;
  return args;
}

// Throws before any transport is chosen, so a wrong argument reaches the caller as an exception
// and not as a failure document.
void require_fqn(const std::string& fqn) {
  if (fqn.empty()) throw util::InvalidValueError("fqn must be a non-empty string");
}

// Both ends are allowed: 1 and 10 pass, 0 and 11 throw.
void require_depth(int depth) {
  if (depth < 1 || depth > 10) throw util::InvalidValueError("depth must be a positive integer between 1 and 10");
}

// files_indexed > 0, with Python's reading of a boolean as an integer.
bool positive(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() > 0;
  throw util::TypeError("files_indexed is not a number: " + util::py_repr(value));
}

}  // namespace

namespace vektan_probe {

// Decides by wording alone whether a failed daemon query is repeated on the command line. The
// daemon client's "Cannot connect to ...", "Connection error: ..." and "... daemon timeout: ..."
// match after lowering, while "quenz-vektan daemon error -32601" does not. Rewording those
// messages there therefore changes when the fallback happens.
bool is_connection_error(std::string_view error_msg) {
  static constexpr std::string_view INDICATORS[] = {
      "connection refused", "daemon not running",        "connect failed", "socket error",
      "connection error",   "timeout", "no such file or directory", "cannot connect",
  };
  // The indicators are written in lower case, so the message has to be lowered before the search.
  const std::string lower = util::py_lower(error_msg);
  for (const auto indicator : INDICATORS) {
    if (lower.find(indicator) != std::string::npos) return true;
  }
  return false;
}

}  // namespace vektan_probe

namespace vektan_probe::detail {

// {"include_stats": true, "limit": 100} for the tool "files" gives quenz-vektan query files
// --include-stats true --limit 100. Each option and its value are separate words, and null members
// are dropped, since an option without a value would take the next option as its own.
std::vector<std::string> query_argv(const std::string& tool, const Json& args) {
  std::vector<std::string> words{PROGRAM, "query", tool};
  if (!args.is_object()) return words;
  for (const auto& [key, value] : args.items()) {
    if (value.is_null()) continue;
    words.push_back("--" + util::replace_all(key, "_", "-"));
    words.push_back(render_value(value));
  }
  return words;
}

}  // namespace vektan_probe::detail

// mode_ is what was asked for and stays fixed after construction; effective_mode_ is what is used
// at present. An unknown mode is logged and replaced by "cli", not rejected.
VektanDiscovery::VektanDiscovery(std::optional<fs::path> project_path, int timeout, VektanMode mode,
                                 MCPClientFactory mcp_client_factory)
    : timeout_(timeout), mode_(std::move(mode)), mcp_client_factory_(std::move(mcp_client_factory)) {
  if (project_path) {
    project_path_ = std::move(*project_path);
  } else {
    std::error_code ec;
    project_path_ = fs::current_path(ec);
    if (ec) project_path_ = ".";
  }
  if (mode_ != "cli" && mode_ != "mcp" && mode_ != "auto") {
    LOG.warning("Invalid vektan_mode '" + mode_ + "', defaulting to 'cli'");
    mode_ = "cli";
  }
  // "auto" counts as "cli" until the first query has tried the daemon.
  effective_mode_ = mode_ == "auto" ? "cli" : mode_;
}

VektanDiscovery::~VektanDiscovery() = default;
VektanDiscovery::VektanDiscovery(VektanDiscovery&&) noexcept = default;
VektanDiscovery& VektanDiscovery::operator=(VektanDiscovery&&) noexcept = default;

// Creates the client on first use, so an object that stays on the command line never needs one. A
// factory that returns nothing raises MCPClientError, and the next call tries the factory again.
MCPClient& VektanDiscovery::mcp_client() {
  if (!mcp_client_) {
    mcp_client_ = mcp_client_factory_ ? mcp_client_factory_(project_path_) : std::make_unique<MCPClient>(project_path_);
    if (!mcp_client_) throw MCPClientError("no daemon client");
  }
  return *mcp_client_;
}

// ---------------------------------------------------------------- transport

bool VektanDiscovery::should_use_mcp() {
  // Also the shortcut for "auto" once the daemon has been found: later queries skip the test
  // connection.
  if (effective_mode_ == "mcp") return true;
  if (mode_ == "cli") return false;
  // While "auto" stands on "cli", the daemon is tried again before every query, so one started
  // later is picked up. Each such try costs a connection attempt.
  if (mode_ == "auto") {
    bool running = false;
    try {
      running = mcp_client().is_daemon_running();
    } catch (...) {
      // In "auto" mode any failure of the test, a stuck handshake included, just means the command
      // line; the error is not passed on.
      effective_mode_ = "cli";
      return false;
    }
    effective_mode_ = running ? "mcp" : "cli";
    LOG.debug("Auto mode resolved to: " + effective_mode_);
    return running;
  }
  // Reached with mode "mcp" after a fallback has set effective_mode_ to "cli". From then on this
  // object stays on the command line.
  return false;
}

// Only errors that look like a lost connection are repeated. An error reported by the tool itself
// is normally returned as it is, since asking another way would not change the answer.
Json VektanDiscovery::dispatch_query(const std::string& tool, const Json& args) {
  if (!should_use_mcp()) return run_query(tool, args);
  Json result = run_mcp_query(tool, args);
  if (!succeeded(result)) {
    const auto it = result.find("error");
    const std::string error = it != result.end() && it->is_string() ? it->get<std::string>() : "";
    if (vektan_probe::is_connection_error(error)) {
      LOG.warning("MCP daemon unavailable, falling back to CLI mode: " + error);
      // Set before the second attempt so that later queries, and the "mode" that
      // check_availability reports, follow the fallback.
      effective_mode_ = "cli";
      return run_query(tool, args);
    }
  }
  return result;
}

Json VektanDiscovery::dispatch_paginated_query(const std::string& tool, const Json& args, int limit,
                                               const std::string& result_key) {
  if (!should_use_mcp()) return paginate_query(tool, args, limit, result_key);
  Json result = paginate_mcp_query(tool, args, limit, result_key);
  if (!succeeded(result)) {
    const auto it = result.find("error");
    const std::string error = it != result.end() && it->is_string() ? it->get<std::string>() : "";
    if (vektan_probe::is_connection_error(error)) {
      LOG.warning("MCP daemon unavailable, falling back to CLI mode: " + error);
      effective_mode_ = "cli";
      // Starts again at the first page. Pages already received from the daemon are dropped, so the
      // list is not put together from two transports.
      return paginate_query(tool, args, limit, result_key);
    }
  }
  return result;
}

// Turns every exception into a failure document, because dispatch_query decides on the fallback by
// reading "error" and does not catch anything.
Json VektanDiscovery::run_mcp_query(const std::string& tool, const Json& args) {
  try {
    return success(mcp_client().call_tool(tool, call_args(args)));
  } catch (const MCPClientError& e) {
    return failure(e.what());
  } catch (const std::exception& e) {
    return failure(std::string("MCP call failed: ") + e.what());
  } catch (...) {
    return failure("MCP call failed: unknown error");
  }
}

// Runs the program once and reports problems as failure documents. A timeout that is missing or 0
// means the object's own timeout_.
Json VektanDiscovery::run_query(const std::string& tool, const Json& args, std::optional<int> timeout) {
  const int seconds = timeout && *timeout != 0 ? *timeout : timeout_;
  util::ProcessOptions options;
  // The program is started in the project folder, as no argument built here names the project.
  options.cwd = project_path_;
  options.timeout = std::chrono::seconds(seconds);
  util::ProcessResult run;
  try {
    run = util::run_process(vektan_probe::detail::query_argv(tool, args), options);
  } catch (const std::exception& e) {
    return failure(std::string("Command execution failed: ") + e.what());
  }
  switch (run.status) {
    case util::ProcessStatus::NotFound:
      return failure(std::string(PROGRAM) + " not found. Install with: " + INSTALL_COMMAND);
    case util::ProcessStatus::TimedOut:
      return failure("Command timed out after " + std::to_string(seconds) + "s");
    case util::ProcessStatus::NoWorkingDir:
    case util::ProcessStatus::StartFailed:
      return failure("Command execution failed: " + run.error);
    case util::ProcessStatus::Exited:
    // Both kinds of ending are judged by the exit code below.
    case util::ProcessStatus::Signaled:
      break;
  }
  const std::string out = util::universal_newlines(run.out);
  if (run.exit_code != 0) {
    // The program's error output is preferred. If it is blank, exit code 3 gives "Command failed
    // with code 3". The normal output is still returned under "raw".
    std::string error = util::py_strip(util::universal_newlines(run.err));
    if (error.empty()) error = "Command failed with code " + std::to_string(run.exit_code);
    Json result = failure(error);
    result["raw"] = out;
    return result;
  }
  Json result = Json::object();
  try {
    Json data = util::parse_json(out);
    // Set only after parsing has succeeded, so unreadable output leaves no "data" member behind
    // and the catch block fills in the failure.
    result["success"] = true;
    result["data"] = std::move(data);
  } catch (const std::exception& e) {
    result["success"] = false;
    result["error"] = std::string("Invalid JSON response: ") + e.what();
  }
  result["raw"] = out;
  return result;
}

// The page loop shared by both transports; `fetch` takes the arguments with limit and offset and
// returns a success or failure document. `limit` is the size of one page, not a cap on the list:
// with 100 and 250 entries, full pages start at 0, 100 and 200, and fetched_count is 250. After
// MAX_PAGES pages the loop ends and returns what it has, with total_count beside fetched_count for
// comparison, whereas MCPClient::gather_pages throws.
template <class FetchPage>
Json VektanDiscovery::paginate(const Json& args, int limit, const std::string& result_key, FetchPage&& fetch) {
  Json base = call_args(args);
  base["limit"] = limit;
  Json gathered = Json::array();
  Json total_count = 0;
  long long offset = 0;
  for (int page = 0; page < MAX_PAGES; ++page) {
    base["offset"] = offset;
    Json result = fetch(base);
    // A failed page ends the whole listing. It is returned unchanged so that the dispatcher can
    // read its error and choose the fallback.
    if (!succeeded(result)) return result;
    const Json& document = result["data"];
    const auto items = document.is_object() ? document.find(result_key) : document.end();
    // The object test comes first, so the list test runs only when `items` is the result of a real
    // lookup.
    if (!document.is_object() || (items != document.end() && !items->is_array())) {
      return failure("Invalid page response: expected an object with a list under '" + result_key + "'");
    }
    const std::size_t count = items == document.end() ? 0 : items->size();
    if (count > 0) gathered.insert(gathered.end(), items->begin(), items->end());
    const auto total = document.find("total_count");
    total_count = total != document.end() ? *total : Json(count);
    const auto more = document.find("has_more");
    const bool has_more = more != document.end() && util::truthy(*more);
    // An empty page stops the loop whatever "has_more" says; the offset would stay the same and
    // the page would repeat.
    if (!has_more || count == 0) break;
    // Moves on by the number received, so pages shorter than `limit` leave no gap.
    offset += static_cast<long long>(count);
  }
  Json data = Json::object();
  data[result_key] = gathered;
  data["total_count"] = total_count;
  data["fetched_count"] = gathered.size();
  return success(std::move(data));
}

Json VektanDiscovery::paginate_query(const std::string& tool, const Json& args, int limit,
                                     const std::string& result_key) {
  return paginate(args, limit, result_key, [&](const Json& base) { return run_query(tool, base); });
}

Json VektanDiscovery::paginate_mcp_query(const std::string& tool, const Json& args, int limit,
                                         const std::string& result_key) {
  // Fetched once before paging, so that a failing factory becomes a failure document like any
  // other daemon trouble.
  MCPClient* client = nullptr;
  try {
    client = &mcp_client();
  } catch (const MCPClientError& e) {
    return failure(e.what());
  } catch (const std::exception& e) {
    return failure(std::string("MCP call failed: ") + e.what());
  }
  // Exceptions are caught for each page, since the shared loop understands only documents.
  return paginate(args, limit, result_key, [&](const Json& base) {
    try {
      return success(client->call_tool(tool, base));
    } catch (const MCPClientError& e) {
      return failure(e.what());
    } catch (const std::exception& e) {
      return failure(std::string("MCP call failed: ") + e.what());
    } catch (...) {
      return failure("MCP call failed: unknown error");
    }
  });
}

// ------------------------------------------------------------------ queries

Json VektanDiscovery::check_availability() {
  // Must run before effective_mode_ is read below: the query may switch the transport, and "mode"
  // should name the one that gave the answer.
  const Json result = dispatch_query("status", with_action("check"));
  Json out = Json::object();
  if (!succeeded(result)) {
    out["success"] = false;
    out["available"] = false;
    out["ready"] = false;
    out["mode"] = effective_mode_;
    const auto error = result.find("error");
    out["error"] = error != result.end() ? *error : Json("Unknown error");
    return out;
  }
  const auto data_it = result.find("data");
  if (data_it == result.end() || !data_it->is_object()) {
    // A successful answer of the wrong shape throws, unlike a failed query, which is reported as
    // not available.
    throw util::TypeError("the index status answer is not a mapping");
  }
  const Json& data = *data_it;
  const auto status_it = data.find("status");
  const auto files_it = data.find("files_indexed");
  const auto symbols_it = data.find("symbols_indexed");
  // Missing members get defaults, "unknown" and 0, so an answer without them is available but not
  // ready.
  const Json status = status_it != data.end() ? *status_it : Json("unknown");
  const Json files = files_it != data.end() ? *files_it : Json(0);
  const Json symbols = symbols_it != data.end() ? *symbols_it : Json(0);
  out["success"] = true;
  out["available"] = true;
  // Available and ready differ: status "ready" with 0 files gives available true and ready false.
  // The file count is examined only when the status is "ready", so an unusable count throws only
  // then.
  out["ready"] = status == "ready" && positive(files);
  out["status"] = status;
  out["files_indexed"] = files;
  out["symbols_indexed"] = symbols;
  out["mode"] = effective_mode_;
  return out;
}

// Returns the query's document unjudged, where check_availability sends the same query and
// interprets it.
Json VektanDiscovery::get_index_status() { return dispatch_query("status", with_action("check")); }

// `limit` sets the page size here and in the other paged queries; the pages are gathered into one
// list under "files".
Json VektanDiscovery::list_files(const std::optional<std::string>& pattern, const std::optional<std::string>& path,
                                 const std::optional<std::string>& component, bool include_stats, int limit) {
  Json args = Json::object();
  args["include_stats"] = include_stats;
  put_if_set(args, "pattern", pattern);
  put_if_set(args, "path", path);
  put_if_set(args, "component", component);
  return dispatch_paginated_query("files", args, limit, "files");
}

Json VektanDiscovery::search_symbols(const std::string& query, const std::optional<std::string>& kind, int limit) {
  Json args = with_action("symbols");
  args["query"] = query;
  put_if_set(args, "kind", kind);
  return dispatch_paginated_query("search", args, limit, "symbols");
}

// Sent as a single query without paging. `kinds` stays a JSON list for the daemon and is joined
// with commas for the command line.
Json VektanDiscovery::get_file_symbols(const std::string& path, const std::optional<std::vector<std::string>>& kinds,
                                       bool include_private) {
  Json args = with_action("symbols");
  args["path"] = path;
  args["include_private"] = include_private;
  put_if_set(args, "kinds", kinds);
  return dispatch_query("file", args);
}

Json VektanDiscovery::get_components() { return dispatch_query("architecture", with_action("components")); }

Json VektanDiscovery::get_dependencies(const std::optional<std::string>& component) {
  Json args = with_action("dependencies");
  put_if_set(args, "component", component);
  return dispatch_query("architecture", args);
}

Json VektanDiscovery::get_api_endpoints(const std::optional<std::string>& kind, int limit) {
  Json args = with_action("endpoints");
  put_if_set(args, "kind", kind);
  return dispatch_paginated_query("architecture", args, limit, "endpoints");
}

// The checks come first, so an empty name or a depth of 11 starts neither a connection nor a
// program.
Json VektanDiscovery::get_callers(const std::string& fqn, int depth, int limit) {
  require_fqn(fqn);
  require_depth(depth);
  Json args = with_action("callers");
  args["fqn"] = fqn;
  args["depth"] = depth;
  return dispatch_paginated_query("symbol", args, limit, "callers");
}

Json VektanDiscovery::get_references(const std::string& fqn, int limit) {
  require_fqn(fqn);
  Json args = with_action("references");
  args["fqn"] = fqn;
  return dispatch_paginated_query("symbol", args, limit, "references");
}

Json VektanDiscovery::analyze_impact(const std::string& fqn, int depth, bool include_tests) {
  require_fqn(fqn);
  require_depth(depth);
  Json args = with_action("impact");
  args["fqn"] = fqn;
  args["depth"] = depth;
  args["include_tests"] = include_tests;
  return dispatch_query("quality", args);
}

// The direction is compared exactly, so "Both" is refused. The default transport rules apply only
// after all three checks have passed.
Json VektanDiscovery::get_type_hierarchy(const std::string& fqn, const std::string& direction, int depth) {
  require_fqn(fqn);
  if (direction != "ancestors" && direction != "descendants" && direction != "both") {
    throw util::InvalidValueError("direction must be 'ancestors', 'descendants', or 'both'");
  }
  require_depth(depth);
  Json args = with_action("hierarchy");
  args["fqn"] = fqn;
  args["direction"] = direction;
  args["depth"] = depth;
  return dispatch_query("symbol", args);
}

Json VektanDiscovery::get_tests_for(const std::string& path, bool include_indirect) {
  Json args = with_action("for_file");
  args["path"] = path;
  args["include_indirect"] = include_indirect;
  return dispatch_query("tests", args);
}

Json VektanDiscovery::get_code_for_test(const std::string& path) {
  Json args = with_action("code_for_test");
  args["path"] = path;
  return dispatch_query("tests", args);
}

// Accepts exactly these two levels and throws for others before a query is sent.
Json VektanDiscovery::find_circular_dependencies(const std::string& level) {
  if (level != "component" && level != "file") {
    throw util::InvalidValueError("level must be 'component' or 'file'");
  }
  Json args = with_action("circular_deps");
  args["level"] = level;
  return dispatch_query("quality", args);
}

// The entries come under "symbols", not under the action's name; with a wrong key here the pages
// would count as empty.
Json VektanDiscovery::get_dead_code(const std::optional<std::string>& component, int limit) {
  Json args = with_action("dead_code");
  put_if_set(args, "component", component);
  return dispatch_paginated_query("quality", args, limit, "symbols");
}

// `since` and `group_by` are passed on unchecked, so a value the indexer refuses comes back as a
// failure document, not as an exception.
Json VektanDiscovery::get_hotspots(const std::string& since, const std::string& group_by, int limit) {
  Json args = with_action("hotspots");
  args["since"] = since;
  args["group_by"] = group_by;
  return dispatch_paginated_query("git", args, limit, "hotspots");
}

// Both flags are sent in every case, while an absent or empty file pattern is left out.
Json VektanDiscovery::search_code(const std::string& query, bool is_regex, const std::optional<std::string>& file_pattern,
                                  bool source_only, int limit) {
  Json args = with_action("code");
  args["query"] = query;
  args["is_regex"] = is_regex;
  args["source_only"] = source_only;
  put_if_set(args, "file_pattern", file_pattern);
  return dispatch_paginated_query("search", args, limit, "matches");
}

// Without relationship types the member is omitted, which leaves the choice to the indexer.
Json VektanDiscovery::get_related_files(const std::string& path,
                                        const std::optional<std::vector<std::string>>& relationship_types) {
  Json args = with_action("related");
  args["path"] = path;
  put_if_set(args, "relationship_types", relationship_types);
  return dispatch_query("file", args);
}

Json VektanDiscovery::get_file_imports(const std::string& path) {
  Json args = with_action("imports");
  args["path"] = path;
  return dispatch_query("file", args);
}

}  // namespace quenz_brolt::core::indexer
