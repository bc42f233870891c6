// The tool server's session: the input's lines are served in a new
// repository, the answers read back and matched with the requests.
#include "fuzz/fuzz_support.hpp"
#include "fuzz/targets.hpp"

#include "server/mcp_server.hpp"
#include "server/tool_table.hpp"
#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"

#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quenz_brolt::fuzz {

namespace {

using server::Json;

// The two tools that reach an artifact repository over the network stay
// out of the session.
server::ToolOutcome call_local(const std::string& name, const Json& arguments) {
  if (name == "quenz_brolt_check_artifactory" || name == "quenz_brolt_search_lib") {
    server::ToolOutcome outcome;
    outcome.kind = server::ToolOutcome::Kind::Refused;
    outcome.message = "not served while fuzzing";
    return outcome;
  }
  return server::call_tool(name, arguments);
}

Json list(const server::Revision& revision) { return server::list_tools(revision); }

// The lines the server takes as messages: split at line feeds, a final
// carriage return dropped, blank lines skipped.
std::vector<std::string> message_lines(std::string_view input) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= input.size()) {
    const std::size_t nl = input.find('\n', start);
    std::string line(input.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string key_of(const Json& id) { return util::to_json_compact(id); }

}  // namespace

void mcp_session(std::string_view input) {
  prepare_process();
  const std::vector<std::string> lines = message_lines(input);

  // What the answers must show: per id, how many requests must be answered
  // (a method and a usable id) and how many lines could be answered with it.
  std::map<std::string, int> must, may;
  std::set<std::string> cancelled;
  for (const std::string& line : lines) {
    Json message;
    try {
      message = util::parse_json(line);
    } catch (const util::JsonParseError&) {
      continue;
    }
    if (!message.is_object()) continue;
    if (!message.contains("id") && message.value("method", Json()) == "notifications/cancelled") {
      const auto params = message.find("params");
      if (params != message.end() && params->is_object() && params->contains("requestId")) {
        cancelled.insert(key_of(params->at("requestId")));
      }
      continue;
    }
    const auto id = server::Session::request_id(message);
    if (!id) continue;
    ++may[key_of(*id)];
    if (message.contains("method")) ++must[key_of(*id)];
  }

  testing::GitRepo repo;
  testing::CwdGuard cwd(repo.path());
  const int in = bytes_fd(input);
  const int out = bytes_fd("");
  server::Session session(server::ToolCatalog{list, call_local}, server::ServerInfo{"quenz-brolt", "fuzz"});
  server::ServeOptions options;
  options.input_fd = in;
  options.output_fd = out;
  options.guard_standard_streams = false;
  check(server::serve(session, options) == 0, "serve ends with status 0");
  const std::string answers = read_all(out);
  ::close(in);
  ::close(out);

  check(answers.empty() || answers.back() == '\n', "every answer ends its line");
  std::map<std::string, int> answered;
  std::size_t count = 0;
  for (const std::string& line : message_lines(answers)) {
    ++count;
    Json answer;
    try {
      answer = util::parse_json(line);
    } catch (const util::JsonParseError& e) {
      broken(std::string("an answer does not parse: ") + e.what());
    }
    check(answer.is_object() && answer.value("jsonrpc", Json()) == "2.0", "an answer is a JSON-RPC 2.0 object");
    check(answer.contains("id"), "an answer carries an id");
    check(answer.contains("result") != answer.contains("error"), "an answer holds a result or an error");
    const Json& id = answer.at("id");
    if (id.is_null()) continue;
    check(may.count(key_of(id)) > 0, "an answer's id is the id of a message");
    ++answered[key_of(id)];
  }
  check(count <= lines.size(), "no more answers than lines");
  for (const auto& [id, n] : must) {
    if (cancelled.count(id) == 0) check(answered[id] >= n, "every request is answered: " + id);
  }
  for (const auto& [id, n] : answered) check(n <= may[id], "no id is answered more often than it was sent: " + id);
}

}  // namespace quenz_brolt::fuzz
