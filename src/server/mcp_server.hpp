// `quenz-brolt mcp`: the tool server over standard input and output.
//
// One JSON-RPC message per line (a trailing "\r" is dropped; a line longer
// than MAX_LINE_BYTES is refused and skipped). A reader thread takes lines
// off the input while the serving thread answers one request at a time, so
// `notifications/cancelled` can drop a request still queued or suppress the
// answer of the running one. At the end of the input the requests already
// received are answered and the server returns 0. Every request is
// answered: one whose answer cannot be written gets the -32603 answer.
//
// Standard output carries the protocol only: the server keeps the protocol
// streams on descriptors of its own and points descriptor 1 at standard
// error (and descriptor 0 at /dev/null) for its lifetime, so a stray print
// or a child process can reach neither stream.
#pragma once

#include "server/mcp_protocol.hpp"

#include <cstddef>

namespace quenz_brolt::server {

inline constexpr std::size_t MAX_LINE_BYTES = 64u * 1024u * 1024u;

struct ServeOptions {
  int input_fd = 0;
  int output_fd = 1;
  // Move the protocol off descriptors 0 and 1 first (the program does; tests
  // serving on pipes of their own do not).
  bool guard_standard_streams = true;
  std::size_t max_line_bytes = MAX_LINE_BYTES;
};

// Serves the session until the input ends; returns the exit status (0).
int serve(Session& session, const ServeOptions& options = {});

// The program's server: the tool table of tool_table over the standard streams.
int run_mcp_server(const char* version);

}  // namespace quenz_brolt::server
