/*
 * Answers the JSON-RPC messages of a Model Context Protocol client. Session::handle checks the
 * envelope and returns nothing for notifications and client responses; handle_request then picks
 * the protocol revision, either named in the request's own _meta or agreed earlier by initialize
 * and kept in negotiated_. Without the _meta form, tool requests are refused until initialize has
 * run. The method handlers build a body, result wraps it and adds what the current revision asks
 * for, and error_response builds the failures.
 */
#include "server/mcp_protocol.hpp"

#include "util/json_access.hpp"
#include "util/json_text.hpp"

#include <cstddef>
#include <exception>
#include <utility>

namespace quenz_brolt::server {

namespace {

// The members a result adds to its body (resultType, ttlMs, cacheScope,
// _meta), and those of a tool call's body (content, structuredContent,
// isError) with them: a body holds the answer, so it is given room for all
// of them before it grows.
constexpr std::size_t RESULT_MEMBERS = 4;
constexpr std::size_t BODY_MEMBERS = 3 + RESULT_MEMBERS;

// Every version the server answers, newest first.
Json supported_versions() {
  Json list = Json::array();
  list.push_back(std::string(CURRENT_REVISION));
  for (const auto v : HANDSHAKE_REVISIONS) list.push_back(std::string(v));
  return list;
}

// With listChanged false the client is told not to expect notifications about a changed tool list.
Json capabilities() { return Json{{"tools", Json{{"listChanged", false}}}}; }

// Returns null when the value is not an object or lacks the key. A member that is present but null
// gives a pointer to a JSON null, so callers must test for that apart. The pointer refers into
// `object` and must not outlive it.
const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Text content holding the message, marked as an error.
Json error_result(std::string_view message) {
  // This is the body of a successful response that reports a failed tool, not a JSON-RPC error;
  // callers still pass it through result.
  Json text = Json::object();
  text["type"] = "text";
  text["text"] = std::string(message);
  Json body = Json::object();
  body["content"] = Json::array({text});
  body["isError"] = true;
  return body;
}

}  // namespace

// Returns nothing for a version the server does not know. Callers treat that differently: a
// request naming it in _meta is refused, while initialize falls back to a known one.
std::optional<Revision> revision_of(std::string_view version) {
  if (version == CURRENT_REVISION) {
    return Revision{std::string(version), true, true, true, true};
  }
  for (const auto v : HANDSHAKE_REVISIONS) {
    if (v == version) {
      Revision r;
      r.version = std::string(version);
      // Revision texts are dates: comparing them as text orders them in time.
      r.annotations = version >= "2025-03-26";
      // For "2025-06-18" the test above and this one hold and the next does not: annotations and
      // structured content, but argument errors sent as protocol errors.
      r.structured = version >= "2025-06-18";
      r.argument_errors_as_results = version >= "2025-11-25";
      return r;
    }
  }
  return std::nullopt;
}

// A null `data` leaves that member out. The id is written as given, and callers pass null when the
// request has no usable one.
Json error_response(const Json& id, int code, std::string_view message, const Json* data) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::string(message);
  if (data != nullptr) error["data"] = *data;
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["error"] = std::move(error);
  return response;
}

Session::Session(ToolCatalog catalog, ServerInfo info) : catalog_(catalog), info_(std::move(info)) {}

// Text that could not be parsed has no id to repeat, so the answer carries null.
Json Session::parse_error() { return error_response(nullptr, PARSE_ERROR, "Parse error"); }

Json Session::too_long_error(std::size_t limit) {
  return error_response(nullptr, INVALID_REQUEST,
                        "Invalid Request: message longer than " + std::to_string(limit) + " bytes");
}

// Strings and integers count as ids; null, fractions such as 1.5 and other types give nothing, as
// does a message that is not an object.
std::optional<Json> Session::request_id(const Json& message) {
  const Json* id = find(message, "id");
  if (id == nullptr || !(id->is_string() || id->is_number_integer())) return std::nullopt;
  return *id;
}

// An empty return means that nothing may be sent back. The checks run from the envelope inwards,
// and exceptions derived from std::exception become an internal error instead of leaving the
// method.
std::optional<Json> Session::handle(const Json& message) {
  try {
    if (!message.is_object()) return error_response(nullptr, INVALID_REQUEST, "Invalid Request");
    const Json* id = find(message, "id");
    const Json* method = find(message, "method");
    const Json* version = find(message, "jsonrpc");
    const bool has_usable_id = id != nullptr && (id->is_string() || id->is_number_integer());
    // An id of the wrong type is never echoed; errors then carry null.
    const Json reply_id = has_usable_id ? *id : Json(nullptr);
    // Tested before the notification case, so a message without an id but with a wrong version
    // still gets an error.
    if (version == nullptr || *version != "2.0") return error_response(reply_id, INVALID_REQUEST, "Invalid Request");
    if (method == nullptr) {
      // A response from the client: this server sends no requests, so there
      // is nothing to match it with.
      if (find(message, "result") != nullptr || find(message, "error") != nullptr) return std::nullopt;
      return error_response(reply_id, INVALID_REQUEST, "Invalid Request");
    }
    if (!method->is_string()) return error_response(reply_id, INVALID_REQUEST, "Invalid Request");
    const Json* params = find(message, "params");
    if (params != nullptr && !params->is_object() && !params->is_null()) {
      // A notification is not answered even when its params are malformed.
      if (id == nullptr) return std::nullopt;
      return error_response(reply_id, INVALID_REQUEST, "Invalid Request: params must be an object");
    }
    if (id == nullptr) return std::nullopt;  // a notification: nothing to answer
    // The id is present but of a wrong type, for example null or 1.5, so this is neither a
    // notification nor a request that can be answered under its id.
    if (!has_usable_id) return error_response(nullptr, INVALID_REQUEST, "Invalid Request: id must be a string or an integer");
    // Missing and null params both become an empty object, so the handlers can look up members
    // without a further test.
    const Json no_params = Json::object();
    return handle_request(reply_id, method->get<std::string>(),
                          params != nullptr && params->is_object() ? *params : no_params);
  } catch (const std::exception& e) {
    // The id is read again because reply_id belongs to the try block and is out of scope here.
    return error_response(request_id(message).value_or(nullptr), INTERNAL_ERROR, std::string("Internal error: ") + e.what());
  }
}

Json Session::handle_request(const Json& id, const std::string& method, const Json& params) {
  // A request of the current revision names it in its own _meta.
  const Json* meta = find(params, "_meta");
  const Json* requested = meta != nullptr ? find(*meta, PROTOCOL_VERSION_META_KEY) : nullptr;
  // Requests that name their revision stand on their own: this branch neither reads nor changes
  // negotiated_.
  if (requested != nullptr) {
    const auto revision = requested->is_string() ? revision_of(requested->get<std::string>()) : std::nullopt;
    // A known handshake revision is refused here as well, since those are reached through
    // initialize. The error data lists the supported versions so that the client can choose
    // another.
    if (!revision || !revision->current) {
      Json data = Json::object();
      data["supported"] = supported_versions();
      data["requested"] = *requested;
      const std::string shown = requested->is_string() ? requested->get<std::string>() : util::to_json_compact(*requested);
      return error_response(id, UNSUPPORTED_PROTOCOL_VERSION, "Unsupported protocol version: " + shown, &data);
    }
    // Required in each request of this form, because there is no handshake that could have
    // supplied it.
    const Json* client_caps = find(*meta, CLIENT_CAPABILITIES_META_KEY);
    if (client_caps == nullptr || !client_caps->is_object()) {
      return error_response(id, INVALID_PARAMS,
                            "Invalid params: _meta must hold io.modelcontextprotocol/clientCapabilities");
    }
    // initialize is not among the methods of this form and ends as "Method not found".
    if (method == "server/discover") return discover(id, *revision);
    if (method == "tools/list") return list_tools(id, *revision);
    if (method == "tools/call") return call_tool(id, params, *revision);
    if (method == "ping") return result(id, Json::object(), *revision, false);
    return error_response(id, METHOD_NOT_FOUND, "Method not found: " + method);
  }

  if (method == "initialize") return initialize(id, params);
  // Ping is answered before initialize too; a default Revision then takes the place of the
  // negotiated one.
  if (method == "ping") return result(id, Json::object(), negotiated_.value_or(Revision{}), false);
  // Answered without a handshake, so a client can ask which versions exist before choosing one.
  // The dereference is sound because revision_of always knows CURRENT_REVISION.
  if (method == "server/discover") return discover(id, *revision_of(CURRENT_REVISION));
  // Unknown methods are sorted out before the handshake test, so a client that has not initialized
  // learns that the method does not exist, not that it came too early.
  if (method != "tools/list" && method != "tools/call") {
    return error_response(id, METHOD_NOT_FOUND, "Method not found: " + method);
  }
  if (!negotiated_) return error_response(id, INVALID_REQUEST, "Invalid Request: server not initialized");
  if (method == "tools/list") return list_tools(id, *negotiated_);
  return call_tool(id, params, *negotiated_);
}

Json Session::initialize(const Json& id, const Json& params) {
  const Json* asked = find(params, "protocolVersion");
  if (asked == nullptr || !asked->is_string()) {
    return error_response(id, INVALID_PARAMS, "Invalid params: protocolVersion must be a string");
  }
  auto revision = revision_of(asked->get<std::string>());
  // The handshake cannot reach the current revision: offer the newest
  // handshake revision instead.
  if (!revision || revision->current) revision = revision_of(HANDSHAKE_REVISIONS[0]);
  // A later initialize replaces the revision agreed before, and requests without their own version
  // follow it from then on.
  negotiated_ = revision;
  Json body = Json::object();
  // May differ from the version asked for; the client learns from this member which one applies.
  body["protocolVersion"] = revision->version;
  body["capabilities"] = capabilities();
  Json server = Json::object();
  server["name"] = info_.name;
  server["version"] = info_.version;
  body["serverInfo"] = std::move(server);
  return result(id, std::move(body), *revision, false);
}

Json Session::discover(const Json& id, const Revision& revision) {
  Json body = Json::object();
  body["supportedVersions"] = supported_versions();
  body["capabilities"] = capabilities();
  // Marked cacheable, as the tool list is; the lifetime and scope are added for the current
  // revision only.
  return result(id, std::move(body), revision, true);
}

Json Session::list_tools(const Json& id, const Revision& revision) {
  Json body = Json::object();
  // Without a list function the answer is an empty array, so the "tools" member is there in either
  // case.
  body["tools"] = catalog_.list != nullptr ? catalog_.list(revision) : Json::array();
  return result(id, std::move(body), revision, true);
}

Json Session::call_tool(const Json& id, const Json& params, const Revision& revision) {
  const Json* name = find(params, "name");
  if (name == nullptr || !name->is_string()) return error_response(id, INVALID_PARAMS, "Invalid params: name must be a string");
  const Json* arguments = find(params, "arguments");
  // Null arguments are let through and treated like missing ones: the tool receives an empty
  // object.
  if (arguments != nullptr && !arguments->is_object() && !arguments->is_null()) {
    return error_response(id, INVALID_PARAMS, "Invalid params: arguments must be an object");
  }
  const Json no_arguments = Json::object();
  const std::string tool = name->get<std::string>();
  ToolOutcome outcome;
  // Whatever the tool throws becomes a Refused outcome, so the client gets a result with isError
  // set and the exception does not reach handle, which would answer with an internal error.
  try {
    outcome = catalog_.call(tool, arguments != nullptr && arguments->is_object() ? *arguments : no_arguments);
  } catch (const std::exception& e) {
    outcome.kind = ToolOutcome::Kind::Refused;
    outcome.message = e.what();
  } catch (...) {
    outcome.kind = ToolOutcome::Kind::Refused;
    outcome.message = "unexpected failure";
  }
  switch (outcome.kind) {
    case ToolOutcome::Kind::UnknownTool:
      return error_response(id, INVALID_PARAMS, "Unknown tool: " + tool);
    case ToolOutcome::Kind::InvalidArguments:
      // The same mistake takes two forms: older revisions get a JSON-RPC error, newer ones a
      // result with isError set.
      if (!revision.argument_errors_as_results) {
        return error_response(id, INVALID_PARAMS, "Invalid arguments for tool " + tool + ": " + outcome.message);
      }
      return result(id, error_result("Invalid arguments for tool " + tool + ": " + outcome.message), revision, false);
    case ToolOutcome::Kind::Refused:
      return result(id, error_result(outcome.message), revision, false);
    case ToolOutcome::Kind::Result:
      break;
  }
  // The value enters the answer two levels down (result, structuredContent).
  if (!util::fits_json_depth(outcome.value, 2)) {
    return error_response(id, INTERNAL_ERROR, "Internal error: the answer of " + tool + " is nested too deeply");
  }
  // The value is written once as text and then moved, never copied.
  Json text = Json::object();
  text["type"] = "text";
  // Must stay ahead of the move into structuredContent below, which leaves outcome.value without
  // its content.
  text["text"] = util::to_json(outcome.value);
  Json content = Json::array();
  content.push_back(std::move(text));
  Json body = util::object_with_room(BODY_MEMBERS);
  body["content"] = std::move(content);
  // Three conditions: the revision knows the member, the tool marked its outcome as structured,
  // and the value is an object. Otherwise the text content alone carries the answer.
  if (revision.structured && outcome.structured && outcome.value.is_object()) {
    body["structuredContent"] = std::move(outcome.value);
  }
  body["isError"] = outcome.is_error;
  return result(id, std::move(body), revision, false);
}

Json Session::result(const Json& id, Json body, const Revision& revision, bool cacheable) const {
  // Makes room before adding, so that members already in the body need not be moved: a tool body
  // of 3 members asks for 7, the room call_tool gave it from the start.
  util::reserve_members(body, body.size() + RESULT_MEMBERS);
  // For handshake revisions the body goes out exactly as the handler built it.
  if (revision.current) {
    body["resultType"] = "complete";
    // Set by discover and list_tools; answers to calls, ping and initialize carry no lifetime.
    if (cacheable) {
      body["ttlMs"] = LIST_TTL_MS;
      body["cacheScope"] = std::string(LIST_CACHE_SCOPE);
    }
    Json server = Json::object();
    server["name"] = info_.name;
    server["version"] = info_.version;
    Json meta = Json::object();
    meta[std::string(SERVER_INFO_META_KEY)] = std::move(server);
    body["_meta"] = std::move(meta);
  }
  Json response = util::object_with_room(3);
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  // The body was taken by value and is moved in, so a large tool answer is not copied at this
  // step.
  response["result"] = std::move(body);
  return response;
}

}  // namespace quenz_brolt::server
