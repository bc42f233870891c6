#include "cli/app.hpp"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define QB_LEAK_CHECK_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QB_LEAK_CHECK_AT_EXIT 1
#endif
#endif

int main(int argc, char** argv) {
  const int status = quenz_brolt::cli::run(argc, argv);
#ifdef QB_LEAK_CHECK_AT_EXIT
  return status;
#else
  // The answer is written and flushed; the static tables hold nothing that
  // must reach a file, so the process ends without tearing them down.
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}
