// Client of the quenz-vektan daemon: MCP (JSON-RPC 2.0) over the daemon's
// local stream socket, one newline-delimited JSON message per line.
//
// Each operation opens its own connection, performs the MCP handshake
// ("initialize", then "notifications/initialized"), sends its requests and
// closes the connection; the client keeps nothing open between operations.
// Connecting and every read are bounded by time-outs, so a stuck daemon
// ends in an MCPClientError, never in a hang.
//
// The daemon of a repository listens on `<repo_root>/.quenz-vektan/daemon.sock`.
//
// `call_tool` and `is_daemon_running` are virtual: tests derive from the
// client to script the daemon without a socket; the other operations are
// built on `call_tool`.
#pragma once

#include "util/json_text.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace quenz_brolt::core::indexer {

namespace fs = std::filesystem;

// A failure of the client itself: no daemon, a broken connection, a time-out,
// a protocol error, or a tool call the daemon answered as an error.
class MCPClientError : public std::runtime_error {
 public:
  explicit MCPClientError(const std::string& message) : std::runtime_error(message) {}
};

struct MCPClientOptions {
  // Connecting and the handshake, together.
  std::chrono::milliseconds connect_timeout{5000};
  // Waiting for the answer to one request after the handshake.
  std::chrono::milliseconds call_timeout{60000};
};

class MCPClient {
 public:
  // The repository root defaults to the current working folder.
  explicit MCPClient(std::optional<fs::path> repo_root = std::nullopt, MCPClientOptions options = {});
  virtual ~MCPClient();
  MCPClient(const MCPClient&) = delete;
  MCPClient& operator=(const MCPClient&) = delete;

  // One `tools/call`: the tool's result document. The result's
  // `structuredContent` when the daemon sends one, else its text content
  // parsed as JSON (the text itself when it is not JSON). A result flagged
  // `isError` raises MCPClientError with the tool's text.
  virtual util::Json call_tool(const std::string& tool, const util::Json& args);

  // True when the daemon accepts a connection and answers the handshake;
  // false when nothing listens on the socket (no socket file, or a stale
  // one). Any other failure raises MCPClientError.
  virtual bool is_daemon_running();

  // The status document of the index (tool "status", action "check").
  util::Json get_index_status();
  // Every file entry of the index, all pages gathered (tool "files").
  util::Json list_files_all(bool include_stats = true);
  // Every symbol matching `query` (a name pattern, "%" for any run of
  // characters), optionally of one kind, all pages gathered.
  util::Json search_symbols_all(const std::string& query, const std::optional<std::string>& kind = std::nullopt);

  const fs::path& repo_root() const { return repo_root_; }
  const fs::path& socket_path() const { return socket_path_; }
  const MCPClientOptions& options() const { return options_; }

  // The socket the daemon of `repo_root` listens on.
  static fs::path socket_path_for(const fs::path& repo_root);

 private:
  util::Json gather_pages(const std::string& tool, const util::Json& args, const std::string& key);

  fs::path repo_root_;
  fs::path socket_path_;
  MCPClientOptions options_;
};

}  // namespace quenz_brolt::core::indexer
