// The scripted answers of the fake code indexer, shared by the fake program
// (tests/fakes/fake_vektan.cpp, installed as "quenz-vektan") and the fake
// daemon (vektan_fakes.hpp).
//
// A scenario is one JSON object. Its keys name a call, "<tool>/<action>"
// or just "<tool>" (tried in that order), and hold one entry or a list of
// entries, of which the first whose "match" fits answers. Entry fields, all
// optional:
//
//   "match"        {"arg": value, ...}: the call carries these arguments,
//                  compared in their command-line text form ("true", "a,b");
//                  names with "_" (the program's "--include-stats" is
//                  "include_stats")
//   "delay"        seconds to wait before answering
//   "data"         the answer document
//   "records"      a list answered page by page: {KEY: records[offset :
//                  offset + limit], "total_count": len(records), "has_more":
//                  whether records follow}; without --limit the whole list
//   "key"          KEY of a records page; by default "files" (tool files),
//                  "matches" (search/code), "endpoints", "callers",
//                  "references", "hotspots", else "symbols"
//   "total_count"  reported in place of len(records); null leaves it out
//   "has_more"     reported in place of the computed value; null leaves it out
//   "stdout"       the program's exact standard output (the daemon's text)
//   "exit"         the program's exit status; not 0 is a failure with
//                  "stderr" (the daemon answers it as a tool error)
//   "stderr"       the program's error output
//   "error"        a failure with this text: the program writes it on
//                  standard error and exits with "exit" (default 1); the
//                  daemon answers a tool error with it
//   "drop"         the daemon closes the connection without an answer
//   "rpc_error"    {"code": ..., "message": ...}: the daemon answers a
//                  JSON-RPC error instead of a tool result
//   "structured"   the daemon also sends the document as structuredContent
//
// A call that no key names fails with "unknown tool: <tool>" (the program
// exits with 2).
//
// Example:
//   {"status": {"data": {"status": "ready", "files_indexed": 3, "symbols_indexed": 9}},
//    "files": {"records": [{"path": "a.py", "language": "python"}]},
//    "symbol/callers": [{"match": {"offset": 2}, "exit": 1, "stderr": "page broke"},
//                       {"records": [{"fqn": "a.f"}, {"fqn": "a.g"}, {"fqn": "a.h"}]}]}
#pragma once

#include "util/json_text.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quenz_brolt::testing::fake_vektan {

struct Reply {
  double delay = 0;
  int exit = 0;           // the program's exit status
  std::string out;        // the program's standard output
  std::string err;        // the program's error output
  std::optional<std::string> error;  // a failure: the daemon's tool-error text
  bool drop = false;
  bool structured = false;
  std::optional<util::Json> rpc_error;
  std::optional<util::Json> document;  // the answer, when it is a JSON document
};

// The reply to `tool` with `args` (an object, names with "_").
Reply answer(const util::Json& scenario, const std::string& tool, const util::Json& args);

// The command-line text form of an argument value.
std::string render(const util::Json& value);

// The status answer of an index that is ready, with these counts:
// {"data": {"status": "ready", "files_indexed", "symbols_indexed"}}.
util::Json ready_status(int files_indexed = 5, int symbols_indexed = 40);

// An index that is ready (with these counts) and answers every other query
// with an empty list, `entries` laid over it.
util::Json ready_scenario(const util::Json& entries = util::Json::object(), int files_indexed = 5,
                          int symbols_indexed = 40);

}  // namespace quenz_brolt::testing::fake_vektan
