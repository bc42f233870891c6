/*
 * A single pipe carries the stop signal to the accept thread and to handlers, which run on that
 * same thread. stop() writes one byte that is never read, so every later poll of the pipe returns
 * at once. The join therefore waits for the current handler to return, and the descriptors are
 * closed only after that.
 */
#include "fakes/accept_loop.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quenz_brolt::testing {

void AcceptLoop::start(int listen_fd, std::function<void(int fd)> handler) {
  listen_fd_ = listen_fd;
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error(std::string("fake server cannot make its wake pipe: ") + std::strerror(errno));
  }
  handler_ = std::move(handler);
  thread_ = std::thread([this] {
    while (!stopping_) {
      if (!wait_readable(listen_fd_, -1)) return;
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      handler_(fd);
      ::close(fd);
    }
  });
}

bool AcceptLoop::stop() {
  if (!thread_.joinable()) return false;
  stopping_ = true;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  return true;
}

bool AcceptLoop::wait_readable(int fd, int timeout_ms) const {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int rc = ::poll(fds, 2, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    // With a connection and the wake byte both pending this is true, so the accept loop relies on
    // stopping_ to end.
    return fds[0].revents != 0;  // what is there is still read after a stop
  }
}

bool AcceptLoop::pause(double seconds) const {
  if (seconds <= 0) return true;
  pollfd wake{wake_[0], POLLIN, 0};
  // 0.25 becomes 250 ms; only a full time-out makes poll return 0.
  return ::poll(&wake, 1, static_cast<int>(seconds * 1000)) == 0;
}

}  // namespace quenz_brolt::testing
