// fragment_audit: lints the asset tree `assets` in the folder of this program.
// Takes no arguments; exit status 0 when every file passed, else 1.
#include "lint/fragment_audit.hpp"
#include "util/paths.hpp"

#include <exception>
#include <iostream>

int main(int /*argc*/, char** argv) {
  namespace fs = std::filesystem;
  try {
    fs::path exe = quenz_brolt::util::executable_path();
    if (exe.empty()) exe = fs::absolute(argv[0]);
    const int status = quenz_brolt::lint::run_fragment_audit(exe.parent_path(), std::cout);
    std::cout.flush();
    return status;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "fragment_audit: " << e.what() << '\n';
    return 1;
  }
}
