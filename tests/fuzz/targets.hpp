// The fuzz targets: one input each, run by libFuzzer (scripts/fuzz) and
// replayed from the committed corpora by corpus_replay_test.
#pragma once

#include <span>
#include <string_view>

namespace quenz_brolt::fuzz {

// The lines of one tool-server session in a new repository: every answer
// parses and carries the id of a request it answers; every request is answered.
void mcp_session(std::string_view input);
// One hook event: the text and the stream reader agree, and the six hooks
// answer for each agent form without an exception, JSON forms as JSON.
void hook_events(std::string_view input);
// One text as the feature, analysis and wiki state: the readers refuse it or
// read it, an update keeps its records, and what the JSON reader reads the
// writer writes back the same.
void state_files(std::string_view input);
// One text as an existing settings, MCP, instruction and ignore file: after
// the merge the user's content is all there, or the file is unchanged.
void user_file_merges(std::string_view input);
// One prompt fragment: the front-matter parser and the linter.
void front_matter(std::string_view input);
// One artifact-repository answer (status, body): the result is one of the
// five codes, and no key and no control character reaches the console.
void library_answers(std::string_view input);

struct NamedTarget {
  const char* name;
  void (*run)(std::string_view input);
};

inline constexpr NamedTarget TARGETS[] = {
    {"mcp_session", mcp_session},   {"hook_events", hook_events},
    {"state_files", state_files},   {"user_file_merges", user_file_merges},
    {"front_matter", front_matter}, {"library_answers", library_answers},
};

}  // namespace quenz_brolt::fuzz
