// The Model Context Protocol as the tool server speaks it: JSON-RPC 2.0
// messages in, answers out, for both generations of the protocol.
//
// Handshake revisions (2024-11-05 ... 2025-11-25): `initialize` negotiates
// one revision for the session; fields appear as the revision allows them
// (tool annotations from 2025-03-26; titles, output schemas and structured
// results from 2025-06-18; argument-validation failures as tool results from
// 2025-11-25, as -32602 errors before).
//
// The current revision (2026-07-28): no handshake; every request carries its
// revision and the client's capabilities in `_meta`. Results carry
// `resultType`, cacheable ones `ttlMs` and `cacheScope`; a revision the
// server does not speak is refused with -32022 and the supported list.
//
// A Session is transport-free: the server loop feeds it parsed messages and
// writes what it answers. It never throws for any message.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quenz_brolt::server {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view CURRENT_REVISION = "2026-07-28";
// Newest first; the first is offered when a client asks for another.
inline constexpr std::array<std::string_view, 4> HANDSHAKE_REVISIONS = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                        "2024-11-05"};
inline constexpr std::string_view PROTOCOL_VERSION_META_KEY = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view CLIENT_CAPABILITIES_META_KEY = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view SERVER_INFO_META_KEY = "io.modelcontextprotocol/serverInfo";

// JSON-RPC and MCP error codes.
inline constexpr int PARSE_ERROR = -32700;
inline constexpr int INVALID_REQUEST = -32600;
inline constexpr int METHOD_NOT_FOUND = -32601;
inline constexpr int INVALID_PARAMS = -32602;
inline constexpr int INTERNAL_ERROR = -32603;
inline constexpr int UNSUPPORTED_PROTOCOL_VERSION = -32022;

// How long a client may keep the tool list and the discovery answer, and
// for whom: both are fixed for a given program.
inline constexpr long long LIST_TTL_MS = 3600000;
inline constexpr std::string_view LIST_CACHE_SCOPE = "public";

// What one protocol revision carries.
struct Revision {
  std::string version;
  bool annotations = false;         // tool annotations
  bool structured = false;          // tool titles, outputSchema, structuredContent
  bool argument_errors_as_results = false;  // argument-validation failures as isError results
  bool current = false;             // resultType, cache fields, _meta envelope
};

// The revision of a supported version text; none for any other text.
std::optional<Revision> revision_of(std::string_view version);

// The answer of a tool to one call.
struct ToolOutcome {
  enum class Kind {
    Result,           // `value` is the result object; `is_error` marks a failed operation
    Refused,          // the operation refused the call: `message`, always isError
    InvalidArguments, // the arguments do not fit the tool's input schema: `message`
    UnknownTool,
  };
  Kind kind = Kind::Result;
  Json value;
  bool is_error = false;
  std::string message;
  // Whether `value` may be sent as structuredContent (it fits the tool's
  // output schema).
  bool structured = true;
};

// The tools a session serves.
struct ToolCatalog {
  // The "tools" array for a revision.
  Json (*list)(const Revision& revision) = nullptr;
  // One call. `arguments` is always an object.
  ToolOutcome (*call)(const std::string& name, const Json& arguments) = nullptr;
};

struct ServerInfo {
  std::string name = "quenz-brolt";
  std::string version;
};

class Session {
 public:
  Session(ToolCatalog catalog, ServerInfo info);

  // The answer to one parsed message; none for notifications, responses and
  // requests that get no answer.
  std::optional<Json> handle(const Json& message);

  // The answer to a line that is not JSON, and to one that is too long.
  static Json parse_error();
  static Json too_long_error(std::size_t limit);

  // The revision negotiated by `initialize`, none before.
  const std::optional<Revision>& negotiated() const { return negotiated_; }

  // The id of a request (a string or an integer), none for notifications
  // and messages without a usable id.
  static std::optional<Json> request_id(const Json& message);

 private:
  Json handle_request(const Json& id, const std::string& method, const Json& params);
  Json initialize(const Json& id, const Json& params);
  Json discover(const Json& id, const Revision& revision);
  Json list_tools(const Json& id, const Revision& revision);
  Json call_tool(const Json& id, const Json& params, const Revision& revision);
  Json result(const Json& id, Json body, const Revision& revision, bool cacheable) const;

  ToolCatalog catalog_;
  ServerInfo info_;
  std::optional<Revision> negotiated_;
};

// {"jsonrpc": "2.0", "id": id, "error": {"code", "message"[, "data"]}}
Json error_response(const Json& id, int code, std::string_view message, const Json* data = nullptr);

}  // namespace quenz_brolt::server
