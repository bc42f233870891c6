// Whether a library is available in the organisation's Artifactory: one
// quick-search request (and one retry with the other key header after a
// 401), answered as a result code and a message, never as an error.
//
// The API key comes only from the environment (QUENZ_BROLT_ARTIFACTORY_API_KEY)
// and is sent only to the origin of the configured artifactory.url.
#pragma once

#include "core/repo/config.hpp"
#include "util/console.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenz_brolt::commands::guidelines {

inline constexpr const char* ARTIFACTORY_API_KEY_ENV = "QUENZ_BROLT_ARTIFACTORY_API_KEY";
inline constexpr std::chrono::milliseconds ARTIFACTORY_TIMEOUT{5000};
// Same-origin redirects followed per request.
inline constexpr int ARTIFACTORY_MAX_REDIRECTS = 3;

// Result codes.
inline constexpr int ARTIFACT_FOUND = 0;
inline constexpr int ARTIFACT_NOT_FOUND = 1;
inline constexpr int ARTIFACT_AUTH_ERROR = 2;
inline constexpr int ARTIFACT_API_ERROR = 3;
inline constexpr int ARTIFACT_NOT_CONFIGURED = 4;

struct ArtifactoryResult {
  int code = ARTIFACT_API_ERROR;
  std::string message;
};

// Searches `artifactory_url` (which may end in "/" or "/api") for the
// library, limited to the comma-separated `repos` when given. Debug lines
// (on with `debug` or a `log_level` of exactly "debug") go to `console`,
// authentication values masked. Never throws.
ArtifactoryResult check_artifactory(std::string_view artifactory_url, std::string_view library_name,
                                    const std::optional<std::string>& api_key = std::nullopt,
                                    const std::optional<std::string>& repos = std::nullopt, bool debug = false,
                                    const std::optional<std::string>& log_level = std::nullopt,
                                    util::Console& console = util::stdout_console(),
                                    std::chrono::milliseconds timeout = ARTIFACTORY_TIMEOUT);

// The artifactory section of memory/config.json.
struct ArtifactorySettings {
  std::string url;    // artifactory.url; empty when unset
  std::string repos;  // artifactory.repos: a text, or a list of texts joined with ","
};

// Reads the settings leniently (a missing or unparsable file gives empty
// ones). A key stored in the file is ignored with a warning naming the
// environment variable.
ArtifactorySettings read_artifactory_settings(const std::filesystem::path& config = core::repo::CONFIG_PATH);

// The key of the environment for a request to `url`: only when `url` has the
// origin (scheme, host, port) of `configured_url`.
std::optional<std::string> api_key_for(std::string_view url, std::string_view configured_url);

// A check as the command line and the tool server ask for it.
struct LibraryQuery {
  std::string library;
  std::optional<std::string> url;    // none: artifactory.url
  std::optional<std::string> repos;  // none: artifactory.repos
  bool debug = false;
  std::optional<std::string> log_level;
  // none: memory/config.json of the repository around the working folder.
  std::optional<std::filesystem::path> config;
};

// Settings from the configuration, the key from the environment, then the check.
ArtifactoryResult check_library(const LibraryQuery& query, util::Console& console);

}  // namespace quenz_brolt::commands::guidelines
