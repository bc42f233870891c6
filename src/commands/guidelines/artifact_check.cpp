/*
 * Asks an Artifactory server whether a named library exists and turns the outcome into a result
 * code with a message. check_library combines the query, the configuration file and the key from
 * the environment, and hands them to check_artifactory, which runs run_check inside a catch.
 * run_check validates its input before it sends a request, then passes a 2xx reply to answer_body
 * and another status to answer_error_status, which may try once more through retry. Both requests
 * go through fetch, which follows redirects itself. One DebugLines object holds the key and is
 * passed down, so that debug output can mask it.
 */
#include "commands/guidelines/artifact_check.hpp"

#include "core/repo/utils.hpp"

#include "util/errors.hpp"
#include "util/files.hpp"
#include "util/http.hpp"
#include "util/json_access.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/paths.hpp"
#include "util/pytext.hpp"
#include "util/utf8.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#ifndef QB_VERSION
// Used when the build defines no version, so that the user agent text in fetch is still complete.
#define QB_VERSION "0.0.0"
#endif

namespace quenz_brolt::commands::guidelines {

namespace {

namespace http = util::http;
using util::Json;

constexpr util::log::Logger LOG{"quenz_brolt.commands.guidelines"};

// Both limits count characters, not bytes.
constexpr std::size_t BODY_PREVIEW = 500;
constexpr std::size_t ERROR_BODY_PREVIEW = 300;
constexpr const char* AUTH_FAILED = "Authentication failed (401 Unauthorized)";

// Cuts between characters, so a multi-byte one is not split. The dots come on top of the limit:
// 501 characters with a limit of 500 give 503, while exactly 500 come back unchanged.
std::string preview(std::string_view text, std::size_t limit) {
  if (util::utf8::length(text) <= limit) return std::string(text);
  return std::string(util::utf8::prefix(text, limit)) + "...";
}

bool has_control(std::string_view text) {
  // Read as unsigned, since with a signed char the bytes of non-ASCII text would be negative and
  // count as below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Text a server sent, made unable to drive the terminal: control characters
// other than tabs and line ends become U+FFFD.
std::string visible(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t cp = util::utf8::decode_next(text, i);
    // i already points past the decoded character, so text[i] is the next one. A carriage return
    // without a newline after it is replaced, as it would let later text overwrite the line.
    const bool line_end = cp == '\n' || (cp == '\r' && i < text.size() && text[i] == '\n');
    // The second range is DEL and the C1 controls. Of ESC followed by [31m only the ESC is
    // replaced; the rest stays as plain text.
    if ((cp < 0x20 && cp != '\t' && !line_end) || (cp >= 0x7f && cp <= 0x9f)) {
      util::utf8::append(out, util::utf8::REPLACEMENT);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Debug lines on the console: "[dim]DEBUG: ...[/dim]", outside text shown as
// it is (never as markup) and the key nowhere.
class DebugLines {
 public:
  DebugLines(util::Console& console, bool on, std::string key) : console_(console), on_(on), key_(std::move(key)) {}

  bool on() const { return on_; }

  void line(std::string_view label, std::string_view text) const {
    if (!on_) return;
    // Masking comes before visible, which could change characters inside the key and so keep it
    // from matching.
    std::string shown = visible(key_.empty() ? std::string(text) : util::replace_all(text, key_, "***"));
    // A backslash just before the closing tag would escape it: keep trailing
    // backslashes after the tag.
    std::size_t cut = shown.size();
    while (cut > 0 && shown[cut - 1] == '\\') --cut;
    // For a text of one letter and one backslash, cut is 1: the letter goes inside the dim tags
    // and the backslash after them.
    const std::string tail = shown.substr(cut);
    shown.resize(cut);
    console_.print("[dim]DEBUG: " + std::string(label) + ": " + util::escape_markup(shown) + "[/dim]" + tail);
  }

  // The first `limit` characters of a body, the key masked before the cut
  // (so that no part of it shows).
  void body(std::string_view label, std::string_view text, std::size_t limit) const {
    if (!on_) return;
    // With a limit of 500 and a key that starts at offset 490, cutting first would leave 10
    // characters of the key, which line could no longer match.
    line(label, preview(key_.empty() ? std::string(text) : util::replace_all(text, key_, "***"), limit));
  }

  // The text is printed as markup, neither escaped nor masked, so pass fixed wording only.
  void note(std::string_view text) const {
    if (on_) console_.print("[dim]DEBUG: " + std::string(text) + "[/dim]");
  }

 private:
  util::Console& console_;
  bool on_;
  std::string key_;
};

// The kind goes only to the debug line; the caller gets the text and ARTIFACT_API_ERROR.
ArtifactoryResult error_result(const DebugLines& debug, std::string_view kind, const std::string& text) {
  debug.line("Exception", std::string(kind) + ": " + text);
  return {ARTIFACT_API_ERROR, "Error: " + text};
}

// Trailing "/" removed, then one trailing "/api".
std::string normalise_base(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // host/artifactory/api/ becomes host/artifactory. run_check appends /api/search itself, so a
  // kept /api would be doubled.
  if (util::ends_with(url, "/api")) url.remove_suffix(4);
  return std::string(url);
}

std::string masked_headers(const http::Headers& headers) {
  std::string out = "{";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    const std::string lower = util::ascii_lower(headers[i].first);
    // "auth" matches Authorization and "api" matches X-JFrog-Art-Api, in any letter case;
    // X-Result-Detail matches neither and keeps its value.
    const bool secret = lower.find("auth") != std::string::npos || lower.find("api") != std::string::npos;
    if (i > 0) out += ", ";
    out += util::py_repr_str(headers[i].first) + ": " + util::py_repr_str(secret ? "***" : headers[i].second);
  }
  return out + "}";
}

// Other 3xx codes, such as 304, are not followed and are answered as an error status.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect keeps the credentials, so it may only stay on the origin or
// move the same host from http to https.
bool redirect_allowed(std::string_view from, std::string_view to) {
  const auto a = http::split_url(from);
  const auto b = http::split_url(to);
  if (!a || !b || a->host != b->host || (b->scheme != "http" && b->scheme != "https")) return false;
  // With the same scheme the port must match too, so https on 443 to https on 8443 is refused.
  // From http to https the default port changes, so ports are not compared there.
  if (a->scheme == b->scheme) return a->port == b->port;
  return a->scheme == "http" && b->scheme == "https";
}

// One GET of the endpoint, following allowed redirects by hand. A redirect
// that is not allowed comes back as the reply.
http::Response fetch(const std::string& endpoint, const http::Headers& headers, std::chrono::milliseconds timeout) {
  http::Request request;
  request.url = endpoint;
  request.headers = headers;
  request.user_agent = std::string("quenz-brolt/") + QB_VERSION;
  request.connect_timeout = timeout;
  request.timeout = timeout;
  // hop counts the redirects already followed: with a maximum of 3 there are at most four GETs,
  // and a fourth redirect is returned as the reply. The time-outs are set on each request, not on
  // the chain.
  for (int hop = 0;; ++hop) {
    http::Response reply = http::get(request);
    if (reply.outcome != http::Outcome::Received || !is_redirect(reply.status) || reply.redirect_url.empty() ||
        hop == ARTIFACTORY_MAX_REDIRECTS || !redirect_allowed(request.url, reply.redirect_url)) {
      return reply;
    }
    // The next target is compared with this address, not with the first one, so after a step from
    // http to https there is no way back to http.
    request.url = reply.redirect_url;
  }
}

bool is_success(const http::Response& reply) {
  return reply.outcome == http::Outcome::Received && reply.status >= 200 && reply.status <= 299;
}

// The kind of a failure that is not an HTTP status, for the debug line.
const char* failure_kind(http::Outcome outcome) {
  // run_check handles Received and NotSent before it asks for a kind, so the default stands for
  // the remaining transfer failures.
  switch (outcome) {
    case http::Outcome::Invalid:
      return "InvalidURL";
    case http::Outcome::Unavailable:
      return "ClientUnavailable";
    default:
      return "TransferError";
  }
}

std::string failure_text(const http::Response& reply) {
  if (reply.outcome == http::Outcome::Unavailable) return "HTTP client unavailable: " + reply.error;
  return reply.error;
}

// The `results` member: none when absent or null; a TypeError when it is no list.
const Json* results_of(const Json& document) {
  // The returned pointer refers into document, which must outlive its use. An empty list is
  // returned as such, and callers treat it like a missing one.
  if (!document.is_object()) throw util::TypeError("response is not a JSON object");
  const Json* results = util::member(document, "results");
  if (results == nullptr || results->is_null()) return nullptr;
  if (!results->is_array()) throw util::TypeError("results is not a list");
  return results;
}

// The retry with the key in X-JFrog-Art-Api; none when it failed.
std::optional<ArtifactoryResult> retry(const std::string& endpoint, http::Headers headers, const std::string& key,
                                       std::string_view name, const DebugLines& debug,
                                       std::chrono::milliseconds timeout) {
  // headers is a copy, so the caller's list keeps its entry. The key moves from one header to the
  // other and is not sent in both.
  std::erase_if(headers, [](const auto& h) { return h.first == "Authorization"; });
  headers.emplace_back("X-JFrog-Art-Api", key);
  debug.note("Retrying with X-JFrog-Art-Api header");
  const http::Response reply = fetch(endpoint, headers, timeout);
  std::string failure;
  if (reply.outcome != http::Outcome::Received) {
    failure = failure_text(reply);
  } else if (!is_success(reply)) {
    failure = "HTTP Error " + std::to_string(reply.status) + (reply.reason.empty() ? "" : ": " + reply.reason);
  } else if (!util::utf8::is_valid(reply.body)) {
    failure = "response body is not valid UTF-8";
  } else {
    debug.line("Retry Response Status", std::to_string(reply.status));
    // Stricter than answer_body: a body that is not JSON counts as a failed retry here, so the 401
    // answer stands.
    try {
      const Json document = util::parse_json(reply.body);
      const Json* results = results_of(document);
      if (results != nullptr && !results->empty()) return ArtifactoryResult{ARTIFACT_FOUND, "FOUND: " + std::string(name) + " available"};
      return ArtifactoryResult{ARTIFACT_NOT_FOUND, "NOT FOUND: " + std::string(name)};
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // The failures above end here; the empty result tells answer_error_status to keep its own
  // answer.
  debug.line("Retry failed", failure);
  return std::nullopt;
}

ArtifactoryResult answer_error_status(const http::Response& reply, const std::string& endpoint,
                                      const http::Headers& headers, const std::string& key, std::string_view name,
                                      const DebugLines& debug, std::chrono::milliseconds timeout) {
  debug.line("HTTP Error", std::to_string(reply.status) + " " + reply.reason);
  if (util::utf8::is_valid(reply.body)) debug.body("Error Body", reply.body, ERROR_BODY_PREVIEW);
  switch (reply.status) {
    case 401:
      // Without a key there is nothing to send in the other header. A result from retry wins
      // whether it says found or not found.
      if (!key.empty()) {
        if (auto found = retry(endpoint, headers, key, name, debug, timeout)) return *found;
      }
      return {ARTIFACT_AUTH_ERROR, AUTH_FAILED};
    case 403:
      return {ARTIFACT_AUTH_ERROR, "Access forbidden (403 Forbidden)"};
    case 404:
      return {ARTIFACT_API_ERROR, "API endpoint not found (404)"};
    // A redirect that fetch did not follow lands here too, for example as HTTP 302.
    default:
      return {ARTIFACT_API_ERROR, "Artifactory API returned HTTP " + std::to_string(reply.status)};
  }
}

ArtifactoryResult answer_body(const http::Response& reply, std::string_view name, const DebugLines& debug) {
  if (!util::utf8::is_valid(reply.body)) return error_result(debug, "DecodeError", "response body is not valid UTF-8");
  debug.line("Response Status", std::to_string(reply.status));
  debug.body("Response Body", reply.body, BODY_PREVIEW);
  // Declared outside the try so that two failures get different answers: a body that is not JSON
  // is judged by a plain search for downloadUri, while JSON of the wrong shape becomes a
  // ContentError.
  Json document;
  try {
    document = util::parse_json(reply.body);
  } catch (const util::JsonParseError&) {
    if (reply.body.find("downloadUri") != std::string::npos) {
      return {ARTIFACT_FOUND, "FOUND: " + std::string(name) + " available in Artifactory"};
    }
    return {ARTIFACT_NOT_FOUND, "NOT FOUND: " + std::string(name) + " not found in Artifactory"};
  }
  try {
    const Json* results = results_of(document);
    if (results == nullptr || results->empty()) {
      return {ARTIFACT_NOT_FOUND, "NOT FOUND: " + std::string(name) + " not found in Artifactory"};
    }
    if (!results->front().is_object()) throw util::TypeError("the first result is not a JSON object");
    const std::string uri = util::text_member(results->front(), "downloadUri");
    // The address is text from the server, so its control characters are replaced before the
    // message can reach a terminal.
    return {ARTIFACT_FOUND, "FOUND: " + std::string(name) + " available in Artifactory\n" + visible(uri)};
  } catch (const util::TypeError& e) {
    return error_result(debug, "ContentError", e.what());
  }
}

ArtifactoryResult run_check(std::string_view artifactory_url, std::string_view name, const std::string& key,
                            const std::optional<std::string>& repos, const DebugLines& debug,
                            std::chrono::milliseconds timeout) {
  // Tested before the address, so an empty name gives ARTIFACT_API_ERROR even when no address is
  // configured.
  if (name.empty()) return {ARTIFACT_API_ERROR, "Library name is required"};
  if (artifactory_url.empty() || artifactory_url == "Not configured" || artifactory_url == "null") {
    return {ARTIFACT_NOT_CONFIGURED, "Artifactory URL not configured - skipping validation for " + std::string(name)};
  }
  const std::string base = normalise_base(artifactory_url);
  if (!http::is_web_url(base)) {
    return error_result(debug, "InvalidURL", "Artifactory URL must be an http or https URL with a host");
  }
  // The search path is appended as text: after host/a?x=1 it would become part of the query, and
  // after a "#" it would not be sent at all.
  if (base.find_first_of("?#") != std::string::npos) {
    return error_result(debug, "InvalidURL", "Artifactory URL must not hold '?' or '#'");
  }
  // The key becomes a header value, where a line end would finish the header and begin another.
  if (has_control(key)) return error_result(debug, "InvalidKey", "API key holds control characters");

  std::string endpoint = base + "/api/search/artifact?name=" + http::percent_encode(name);
  if (repos && !repos->empty()) endpoint += "&repos=" + http::percent_encode(*repos);
  // The address may carry a user name and password of its own, which masking the key would not
  // cover.
  debug.line("API Endpoint", http::mask_userinfo(endpoint));

  http::Headers headers{{"X-Result-Detail", "info"}};
  if (!key.empty()) headers.emplace_back("Authorization", "Bearer " + key);
  debug.line("Request Headers", masked_headers(headers));

  const http::Response reply = fetch(endpoint, headers, timeout);
  if (reply.outcome == http::Outcome::Received) {
    if (!is_success(reply)) return answer_error_status(reply, endpoint, headers, key, name, debug, timeout);
    return answer_body(reply, name, debug);
  }
  // The caller gets a fixed message; the detail goes only to the debug line.
  if (reply.outcome == http::Outcome::NotSent) {
    debug.line("URL Error", reply.error);
    return {ARTIFACT_API_ERROR, "Network error or timeout (Artifactory may be unreachable)"};
  }
  return error_result(debug, failure_kind(reply.outcome), failure_text(reply));
}

// Matches parts of names in any letter case, so apiKey, API_TOKEN and client_secret all count. The
// result only decides whether a warning is logged.
bool names_a_secret(std::string_view member) {
  const std::string lower = util::ascii_lower(member);
  return lower.find("key") != std::string::npos || lower.find("token") != std::string::npos ||
         lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos;
}

// A variable set to empty text counts as unset. The pointer belongs to the environment, so
// api_key_for copies the text.
const char* environment_key() {
  const char* key = std::getenv(ARTIFACTORY_API_KEY_ENV);
  return key != nullptr && *key != '\0' ? key : nullptr;
}

}  // namespace

ArtifactoryResult check_artifactory(std::string_view artifactory_url, std::string_view library_name,
                                    const std::optional<std::string>& api_key, const std::optional<std::string>& repos,
                                    bool debug, const std::optional<std::string>& log_level, util::Console& console,
                                    std::chrono::milliseconds timeout) {
  const std::string key = api_key.value_or("");
  // Built before the try block because the handler reports through it.
  const DebugLines lines(console, debug || (log_level && *log_level == "debug"), key);
  try {
    return run_check(artifactory_url, library_name, key, repos, lines, timeout);
  } catch (const std::exception& e) {
    return error_result(lines, "InternalError", e.what());
  }
}

ArtifactorySettings read_artifactory_settings(const std::filesystem::path& config) {
  ArtifactorySettings settings;
  const auto text = util::read_file(config);
  if (!text) return settings;
  Json document;
  try {
    document = util::parse_json(*text);
  } catch (const util::InvalidValueError&) {
    return settings;
  }
  const Json* section = util::member(document, "artifactory");
  if (section == nullptr || !section->is_object()) return settings;
  settings.url = util::text_member(*section, "url");
  if (const Json* repos = util::member(*section, "repos")) {
    if (repos->is_string()) {
      settings.repos = repos->get<std::string>();
    } else if (repos->is_array()) {
      // Elements of other kinds are dropped: a list of "a", 3 and "b" gives "a,b".
      std::vector<std::string> names;
      for (const auto& r : *repos) {
        if (r.is_string()) names.push_back(r.get<std::string>());
      }
      settings.repos = util::join(names, ",");
    }
  }
  // The warning holds the member's name but not its value. Empty texts give no warning.
  for (const auto& [name, value] : section->items()) {
    if (names_a_secret(name) && value.is_string() && !value.get<std::string>().empty()) {
      LOG.warning(config.generic_string() + ": artifactory." + name + " is ignored; the API key is read only from " +
                  ARTIFACTORY_API_KEY_ENV);
    }
  }
  return settings;
}

std::optional<std::string> api_key_for(std::string_view url, std::string_view configured_url) {
  const char* key = environment_key();
  // An address in the query that points to another server therefore gets no key, and the check
  // runs without one.
  if (key == nullptr || !http::same_origin(url, configured_url)) return std::nullopt;
  return std::string(key);
}

ArtifactoryResult check_library(const LibraryQuery& query, util::Console& console) {
  // The repository's configuration, shown from the working folder where it lies below it.
  std::error_code ec;
  const std::filesystem::path config =
      query.config ? *query.config
                   : std::filesystem::path(util::lexical_relative(
                         (core::repo::find_repo_root() / core::repo::CONFIG_PATH).string(), std::filesystem::current_path(ec)));
  const ArtifactorySettings settings = read_artifactory_settings(config);
  // A value given in the query wins even when it is empty: an empty url leads to
  // ARTIFACT_NOT_CONFIGURED, and empty repos remove the configured limit.
  const std::string url = query.url.value_or(settings.url);
  const std::optional<std::string> repos = query.repos ? query.repos : std::optional<std::string>(settings.repos);
  const std::optional<std::string> key = api_key_for(url, settings.url);
  // Warns only when a key exists but was held back. An address that is unset or no web address is
  // left to run_check, which reports it.
  if (!key && environment_key() != nullptr && http::is_web_url(url)) {
    LOG.warning(std::string(ARTIFACTORY_API_KEY_ENV) +
                " is not sent: it goes only to the origin of artifactory.url in " + config.generic_string());
  }
  return check_artifactory(url, query.library, key, repos, query.debug, query.log_level, console);
}

}  // namespace quenz_brolt::commands::guidelines
