// The discovery client of the code indexer quenz-vektan.
//
// Queries go either to the indexer's program ("quenz-vektan query <tool>
// --key value ...", one child process per query or page, JSON on standard
// output) or to its daemon (MCPClient). Mode "cli" always uses the program,
// "mcp" the daemon with a fall-back to the program that sticks for the
// client's life, "auto" the daemon whenever a probe finds it running.
//
// Every query answers a result dictionary, {"success": true, "data": ...}
// or {"success": false, "error": text}; indexer and transport failures are
// never raised. Only the argument checks of a few queries raise
// util::InvalidValueError, before anything is sent.
#pragma once

#include "core/indexer/mcp_client.hpp"
#include "util/json_text.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::core::indexer {

namespace vektan_probe {
// Seconds one run of the indexer program may take.
inline constexpr int DEFAULT_TIMEOUT = 60;
// Page size of list queries.
inline constexpr int DEFAULT_LIMIT = 500;
// Most pages one list query fetches.
inline constexpr int MAX_PAGES = 20;
}  // namespace vektan_probe

// The requested transport: "cli", "mcp" or "auto".
using VektanMode = std::string;

// Creates the daemon client for a repository root.
using MCPClientFactory = std::function<std::unique_ptr<MCPClient>(const fs::path& repo_root)>;

class VektanDiscovery {
 public:
  // `project_path`: the repository whose index is queried, the current
  // working folder at construction when absent. `timeout`: seconds one run of
  // the program may take. `mode`: "cli", "mcp" or "auto"; any other text is
  // logged and read as "cli". `mcp_client_factory`: the daemon client to use,
  // MCPClient(project_path) when empty. Construction queries nothing.
  explicit VektanDiscovery(std::optional<fs::path> project_path = std::nullopt,
                           int timeout = vektan_probe::DEFAULT_TIMEOUT, VektanMode mode = "cli",
                           MCPClientFactory mcp_client_factory = {});
  VektanDiscovery(fs::path project_path, VektanMode mode, MCPClientFactory mcp_client_factory = {})
      : VektanDiscovery(std::optional<fs::path>(std::move(project_path)), vektan_probe::DEFAULT_TIMEOUT,
                        std::move(mode), std::move(mcp_client_factory)) {}
  ~VektanDiscovery();
  VektanDiscovery(VektanDiscovery&&) noexcept;
  VektanDiscovery& operator=(VektanDiscovery&&) noexcept;

  const fs::path& project_path() const { return project_path_; }
  int timeout() const { return timeout_; }
  const VektanMode& mode() const { return mode_; }
  // The transport in use: "cli" or "mcp".
  const std::string& effective_mode() const { return effective_mode_; }

  // --- Queries -------------------------------------------------------------

  // {"success", "available", "ready", "status", "files_indexed",
  // "symbols_indexed", "mode"} or {"success", "available", "ready", "mode",
  // "error"}. Raises util::TypeError when the status answer is not a mapping.
  util::Json check_availability();
  util::Json get_index_status();
  util::Json list_files(const std::optional<std::string>& pattern = std::nullopt,
                        const std::optional<std::string>& path = std::nullopt,
                        const std::optional<std::string>& component = std::nullopt, bool include_stats = true,
                        int limit = vektan_probe::DEFAULT_LIMIT);
  util::Json search_symbols(const std::string& query, const std::optional<std::string>& kind = std::nullopt,
                            int limit = vektan_probe::DEFAULT_LIMIT);
  util::Json get_file_symbols(const std::string& path,
                              const std::optional<std::vector<std::string>>& kinds = std::nullopt,
                              bool include_private = true);
  util::Json get_components();
  util::Json get_dependencies(const std::optional<std::string>& component = std::nullopt);
  util::Json get_api_endpoints(const std::optional<std::string>& kind = std::nullopt, int limit = 200);
  util::Json get_callers(const std::string& fqn, int depth = 2, int limit = 100);
  util::Json get_references(const std::string& fqn, int limit = 100);
  util::Json analyze_impact(const std::string& fqn, int depth = 3, bool include_tests = true);
  util::Json get_type_hierarchy(const std::string& fqn, const std::string& direction = "both", int depth = 5);
  util::Json get_tests_for(const std::string& path, bool include_indirect = true);
  util::Json get_code_for_test(const std::string& path);
  util::Json find_circular_dependencies(const std::string& level = "component");
  util::Json get_dead_code(const std::optional<std::string>& component = std::nullopt, int limit = 200);
  util::Json get_hotspots(const std::string& since = "30d", const std::string& group_by = "file", int limit = 50);
  util::Json search_code(const std::string& query, bool is_regex = false,
                         const std::optional<std::string>& file_pattern = std::nullopt, bool source_only = true,
                         int limit = 100);
  util::Json get_related_files(const std::string& path,
                               const std::optional<std::vector<std::string>>& relationship_types = std::nullopt);
  util::Json get_file_imports(const std::string& path);

  // --- Transport (used by the queries; open for tests) ---------------------

  // Whether the next query runs on the daemon; probes it in mode "auto".
  bool should_use_mcp();
  // One query, on the chosen transport, with the fall-back.
  util::Json dispatch_query(const std::string& tool, const util::Json& args);
  // One list query, all pages, on the chosen transport, with the fall-back.
  util::Json dispatch_paginated_query(const std::string& tool, const util::Json& args,
                                      int limit = vektan_probe::DEFAULT_LIMIT,
                                      const std::string& result_key = "symbols");
  util::Json run_mcp_query(const std::string& tool, const util::Json& args);
  util::Json paginate_mcp_query(const std::string& tool, const util::Json& args,
                                int limit = vektan_probe::DEFAULT_LIMIT, const std::string& result_key = "symbols");
  // One run of the program; `timeout` seconds, the record's when absent or 0.
  util::Json run_query(const std::string& tool, const util::Json& args,
                       std::optional<int> timeout = std::nullopt);
  util::Json paginate_query(const std::string& tool, const util::Json& args,
                            int limit = vektan_probe::DEFAULT_LIMIT, const std::string& result_key = "symbols");

 private:
  MCPClient& mcp_client();
  template <class FetchPage>
  util::Json paginate(const util::Json& args, int limit, const std::string& result_key, FetchPage&& fetch);

  fs::path project_path_;
  int timeout_;
  VektanMode mode_;
  std::string effective_mode_;
  MCPClientFactory mcp_client_factory_;
  std::unique_ptr<MCPClient> mcp_client_;
};

namespace vektan_probe {
// Whether a daemon failure text says the daemon could not be reached.
bool is_connection_error(std::string_view error_msg);
}  // namespace vektan_probe

namespace vektan_probe::detail {
// The argument words of one program run: "quenz-vektan", "query", the tool,
// then "--key" and its value for every non-null argument.
std::vector<std::string> query_argv(const std::string& tool, const util::Json& args);
}  // namespace vektan_probe::detail

}  // namespace quenz_brolt::core::indexer
