/*
 * Runs a session over a pair of descriptors with two threads that meet at one locked queue. The
 * reader thread cuts the input into lines, parses them and queues them as items; the serving
 * thread takes items in arrival order, lets the session answer and writes one line per answer.
 * Cancellations skip the queue: the reader acts on them at once, under the same mutex, by removing
 * a waiting request or marking the running one. The end flag is raised only after the last item is
 * queued, so the serving thread drains the queue before it stops.
 */
#include "server/mcp_server.hpp"

#include "server/tool_table.hpp"
#include "util/errors.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quenz_brolt::server {

namespace {

constexpr util::log::Logger LOG{"quenz_brolt.server.mcp_server"};

// One line taken off the input.
struct Item {
  enum class Kind { Message, ParseError, TooLong };
  Kind kind = Kind::Message;
  Json message;
  std::optional<Json> id;  // of a request
};

// What the reader and the serving thread share.
struct Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Item> queue;
  bool input_ended = false;
  // Set in the same locked step that takes the item off the queue, so a cancellation finds a
  // request either waiting or running, with no gap between the two.
  std::optional<Json> running_id;
  bool running_cancelled = false;
};

bool is_cancellation(const Json& message) {
  if (!message.is_object() || message.contains("id")) return false;
  const auto it = message.find("method");
  return it != message.end() && *it == "notifications/cancelled";
}

// Called on the reader thread. With request 7 running and 8 and 9 queued, cancelling 8 erases it
// unanswered, while cancelling 7 only sets the flag: the call runs to its end and its answer is
// dropped. An id that matches neither changes nothing.
void cancel(Shared& shared, const Json& message) {
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  const auto id = params->find("requestId");
  if (id == params->end() || !(id->is_string() || id->is_number_integer())) return;
  std::lock_guard<std::mutex> lock(shared.mutex);
  for (auto it = shared.queue.begin(); it != shared.queue.end(); ++it) {
    if (it->id && *it->id == *id) {
      shared.queue.erase(it);
      return;
    }
  }
  if (shared.running_id && *shared.running_id == *id) shared.running_cancelled = true;
}

void push(Shared& shared, Item item) {
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.queue.push_back(std::move(item));
  }
  shared.ready.notify_one();
}

bool holds_float(const Json& value) {
  if (value.is_number_float()) return true;
  if (!value.is_structured()) return false;
  for (const auto& item : value) {
    if (holds_float(item)) return true;
  }
  return false;
}

// A tool call's arguments read again where they hold a number the reader made
// a float: an integer literal beyond 64 bits stays an integer (saturated) for
// the argument checks. The rest of the message keeps the reader's values.
void saturate_arguments(Json& message, const std::string& line) {
  const auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  const auto arguments = params->find("arguments");
  // A plain fraction such as 0.5 also leads to the second parse; a message without floats in its
  // arguments is parsed once.
  if (arguments == params->end() || !holds_float(*arguments)) return;
  *arguments = std::move(util::parse_json_saturated(line)["params"]["arguments"]);
}

void take_line(Shared& shared, std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;  // a blank line is no message
  Item item;
  // A throw from either parse becomes a ParseError item. It goes through the queue like a message,
  // so its answer keeps its place in the input order.
  try {
    item.message = util::parse_json(line);
    if (item.message.is_object()) saturate_arguments(item.message, line);
  } catch (const std::exception&) {
    item.kind = Item::Kind::ParseError;
    push(shared, std::move(item));
    return;
  }
  if (is_cancellation(item.message)) {
    cancel(shared, item.message);
    return;
  }
  item.id = Session::request_id(item.message);
  push(shared, std::move(item));
}

void read_input(const std::shared_ptr<Shared>& shared, int fd, std::size_t max_line) {
  std::string line;
  bool too_long = false;
  std::string chunk(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t start = 0;
    const auto size = static_cast<std::size_t>(n);
    // One read may hold several lines or part of one. For "ab\ncd" the first pass appends "ab" and
    // hands it on, the second appends "cd", finds no newline and leaves it in the buffer for the
    // next read to complete.
    while (start < size) {
      const auto* begin = chunk.data() + start;
      const auto* nl = static_cast<const char*>(std::memchr(begin, '\n', size - start));
      const std::size_t end = nl != nullptr ? static_cast<std::size_t>(nl - chunk.data()) : size;
      if (!too_long) {
        // Checked before appending, so the buffer never grows past the limit; a line of exactly
        // max_line bytes still passes. Once the flag is set, the rest of the line is skipped
        // without being stored.
        if (line.size() + (end - start) > max_line) {
          too_long = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(begin, end - start);
        }
      }
      if (nl == nullptr) break;
      // The refusal is queued at the newline, not where the limit was crossed, so a long line
      // spread over many reads gets one answer.
      if (too_long) {
        LOG.warning("A message longer than " + std::to_string(max_line) + " bytes was refused");
        push(*shared, Item{Item::Kind::TooLong, Json(), std::nullopt});
        too_long = false;
      } else {
        take_line(*shared, line);
      }
      line.clear();
      start = end + 1;
    }
  }
  // The last line counts even when the input ends without a newline.
  if (too_long) {
    push(*shared, Item{Item::Kind::TooLong, Json(), std::nullopt});
  } else if (!line.empty()) {
    take_line(*shared, line);
  }
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->input_ended = true;
  }
  shared->ready.notify_all();
}

// The answer as one line; a value the writer refuses becomes the -32603
// answer for the same request.
std::string answer_line(const Json& message, const std::optional<Json>& id) {
  std::string text;
  try {
    text = util::to_json_compact(message);
  } catch (const std::exception& e) {
    LOG.warning(std::string("An answer could not be written: ") + e.what());
    text = util::to_json_compact(
        error_response(id.value_or(nullptr), INTERNAL_ERROR, std::string("Internal error: ") + e.what()));
  }
  text.push_back('\n');
  return text;
}

// Writes the whole line; false when the output is gone.
bool write_line(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  // A pipe may take only part of the text: if 4 of 10 bytes go out, the pointer moves on by 4 and
  // the loop writes the other 6.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The protocol's streams on descriptors of their own (closed in children);
// descriptor 1 on standard error and descriptor 0 on /dev/null.
void guard_streams(int& in_fd, int& out_fd) {
  std::cout.flush();
  // The 3 is the lowest descriptor number the copy may get, which keeps it clear of the standard
  // three. Both copies must exist before dup2 replaces descriptor 1.
  const int in = ::fcntl(in_fd, F_DUPFD_CLOEXEC, 3);
  const int out = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
  if (in < 0 || out < 0) throw util::OsError("cannot keep the protocol streams apart");
  if (::dup2(2, 1) < 0) throw util::OsError("cannot point standard output at standard error");
  // The close-on-exec flag is not carried over by dup2, so descriptor 0 stays open on /dev/null in
  // child programs.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 0);
    ::close(null);
  }
  in_fd = in;
  out_fd = out;
}

}  // namespace

int serve(Session& session, const ServeOptions& options) {
  int in_fd = options.input_fd;
  int out_fd = options.output_fd;
  if (options.guard_standard_streams) guard_streams(in_fd, out_fd);

  // Shared ownership, because a detached reader can outlive this function and still use the queue.
  auto shared = std::make_shared<Shared>();
  std::thread reader([shared, in_fd, max = options.max_line_bytes] { read_input(shared, in_fd, max); });
  // Whatever ends serve, the reader thread is joined or left to itself,
  // never destroyed joinable.
  struct Detach {
    // Declared after the thread and so destroyed before it, on an exception too.
    std::thread& thread;
    ~Detach() {
      if (thread.joinable()) thread.detach();
    }
  } detach_reader{reader};
  bool output_open = true;
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->ready.wait(lock, [&] { return !shared->queue.empty() || shared->input_ended; });
      // An empty queue after the wait means the input has ended.
      if (shared->queue.empty()) break;
      item = std::move(shared->queue.front());
      shared->queue.pop_front();
      shared->running_id = item.id;
      shared->running_cancelled = false;
    }
    std::optional<Json> answer;
    try {
      switch (item.kind) {
        case Item::Kind::ParseError: answer = Session::parse_error(); break;
        case Item::Kind::TooLong: answer = Session::too_long_error(options.max_line_bytes); break;
        case Item::Kind::Message: answer = session.handle(item.message); break;
      }
    } catch (const std::exception& e) {
      // Without an id there is no request to answer, so the failure is dropped.
      if (item.id) answer = error_response(*item.id, INTERNAL_ERROR, std::string("Internal error: ") + e.what());
    }
    bool cancelled = false;
    {
      // Reading the flag and clearing the id under one lock fixes the moment of decision: a
      // cancellation arriving later finds no running request, and the answer goes out.
      std::lock_guard<std::mutex> lock(shared->mutex);
      cancelled = shared->running_cancelled;
      shared->running_id.reset();
    }
    if (answer && !cancelled && !write_line(out_fd, answer_line(*answer, item.id))) {
      output_open = false;
      break;
    }
  }
  // An open output means the loop stopped at the end of the input, where the reader has nothing
  // left to do, so the join does not block.
  if (output_open) {
    reader.join();
  } else {
    reader.detach();  // blocked on an input nobody writes to any more
  }
  return 0;
}

int run_mcp_server(const char* version) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed output is a write error, not the end of the process
  Session session(tool_catalog(), ServerInfo{"quenz-brolt", version});
  return serve(session);
}

}  // namespace quenz_brolt::server
