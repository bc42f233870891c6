/*
 * Supplies failure reporting, a one-time environment set-up and in-memory descriptors to the fuzz
 * targets. A failed check ends in broken, which throws or aborts according to one process-wide
 * flag that nothing here clears once it is set. The descriptor helpers pair up: bytes_fd fills an
 * anonymous memory file and rewinds it, and read_all rewinds a descriptor and drains it.
 */
#include "fuzz/fuzz_support.hpp"

#include "support/support.hpp"
#include "util/log.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace quenz_brolt::fuzz {

namespace {

bool g_throw = false;

}  // namespace

void throw_on_broken_invariant() { g_throw = true; }

void broken(const std::string& what) {
  if (g_throw) throw InvariantBroken(what);
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what.c_str());
  std::abort();
}

void prepare_process() {
  static bool done = false;
  if (done) return;
  done = true;
  util::log::configure(util::log::Level::Off);  // warnings about refused inputs are expected
  // Static, so the folder the environment variables point into outlives this call and lasts until
  // the process exits.
  static testing::TempDir home;
  for (const auto& [name, value] : testing::git_env(home.path())) ::setenv(name.c_str(), value.c_str(), 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::setenv("NO_COLOR", "1", 1);
  ::setenv("XDG_CACHE_HOME", (home.path() / ".cache").c_str(), 1);
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                           "QUENZ_BROLT_ARTIFACTORY_API_KEY", "TALLWEN_ANALYSIS_BRANCH", "SPECIFY_FEATURE"}) {
    ::unsetenv(name);
  }
}

int bytes_fd(std::string_view bytes) {
  const int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
  if (fd < 0) broken("memfd_create failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A short write continues from done; a result of zero counts as failure, since otherwise the
    // loop could spin forever.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) broken("cannot write the input");
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

}  // namespace quenz_brolt::fuzz
