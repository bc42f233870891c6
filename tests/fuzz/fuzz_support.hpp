// What the fuzz targets share: how a broken invariant is reported, the
// process set-up, and input bytes behind a file descriptor.
//
// Every target takes one input and checks invariants with `check`. Under
// libFuzzer a broken one aborts (a finding); the corpus replay test turns it
// into an exception that names the invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenz_brolt::fuzz {

struct InvariantBroken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throw InvariantBroken instead of aborting (the replay test).
void throw_on_broken_invariant();

[[noreturn]] void broken(const std::string& what);
inline void check(bool holds, std::string_view what) {
  if (!holds) broken(std::string(what));
}

// Once per process: HOME and the git identity in a temporary folder, a PATH
// without the code indexer, no colours, no proxy and no artifact-repository
// key, so that no target reaches beyond this machine.
void prepare_process();

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A file descriptor holding the bytes, positioned at their start (closed by
// the caller).
int bytes_fd(std::string_view bytes);
// Everything on the descriptor from its start.
std::string read_all(int fd);

}  // namespace quenz_brolt::fuzz
