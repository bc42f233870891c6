// One artifact-repository answer: the first byte picks the status of the
// search, the second the status of the retry with the key's other header,
// and the rest (split at the first NUL) are their bodies. A scripted server
// on 127.0.0.1 sends them; the check runs with debug lines on.
#include "fuzz/fuzz_support.hpp"
#include "fuzz/targets.hpp"

#include "commands/guidelines/artifact_check.hpp"
#include "fakes/http_fakes.hpp"
#include "util/console.hpp"

#include <sstream>

namespace quenz_brolt::fuzz {

namespace {

constexpr const char* KEY = "fuzz-KEY-7341";

testing::FakeHttpReply reply_of(unsigned char pick, std::string body) {
  static constexpr struct {
    int status;
    const char* reason;
  } STATUSES[] = {{200, "OK"}, {200, "OK"}, {401, "Unauthorized"}, {403, "Forbidden"},
                  {404, "Not Found"}, {500, "Internal Server Error"}, {302, "Found"}, {200, "OK"}};
  const auto& s = STATUSES[pick % std::size(STATUSES)];
  testing::FakeHttpReply reply(s.status, s.reason, std::move(body));
  if (pick & 0x80) reply.unsized();
  return reply;
}

// No control character but tabs and line ends, no DEL.
bool harmless(std::string_view text) {
  for (const unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

void library_answers(std::string_view input) {
  prepare_process();
  const unsigned char first = input.size() > 0 ? static_cast<unsigned char>(input[0]) : 0;
  const unsigned char second = input.size() > 1 ? static_cast<unsigned char>(input[1]) : 0;
  const std::string_view bodies = input.size() > 2 ? input.substr(2) : std::string_view();
  const std::size_t nul = bodies.find('\0');
  const std::string body(bodies.substr(0, nul));
  const std::string retry_body(nul == std::string_view::npos ? std::string_view() : bodies.substr(nul + 1));

  testing::FakeHttpServer server;
  server.reply("/api/search/artifact", {reply_of(first, body), reply_of(second, retry_body)});
  std::ostringstream out;
  util::Console console(out, false);
  const commands::guidelines::ArtifactoryResult result = commands::guidelines::check_artifactory(
      server.url(), "lib", std::string(KEY), std::string("libs"), true, std::nullopt, console,
      std::chrono::milliseconds(2000));
  check(result.code >= 0 && result.code <= 4, "the result is one of the five codes");
  const std::string debug = out.str();
  check(debug.find(KEY) == std::string::npos && result.message.find(KEY) == std::string::npos,
        "the key is never shown");
  check(harmless(debug), "debug lines hold no control characters");
  check(harmless(result.message), "the message holds no control characters");
}

}  // namespace quenz_brolt::fuzz
