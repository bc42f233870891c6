// The serving thread of a fake server: connections accepted on a listening
// socket go to a handler, one at a time, until stop(). Handlers wait through
// wait_readable and pause, which give up as soon as the loop stops.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace quenz_brolt::testing {

class AcceptLoop {
 public:
  AcceptLoop() = default;
  ~AcceptLoop() { stop(); }
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Takes the listening socket (closed by stop) and starts the thread.
  void start(int listen_fd, std::function<void(int fd)> handler);
  // Wakes and joins the thread and closes the listening socket; false when
  // it was not running.
  bool stop();

  // Waits until the descriptor has an event; false on time-out (-1: none)
  // or when the loop stops while nothing is waiting on the descriptor.
  bool wait_readable(int fd, int timeout_ms) const;
  // Sleeps; false when the loop stopped meanwhile.
  bool pause(double seconds) const;

 private:
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::function<void(int)> handler_;
  std::thread thread_;
};

}  // namespace quenz_brolt::testing
