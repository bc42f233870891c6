// Files for benchmark fixtures: a fresh temporary folder and a file written
// with its parent folders.
#pragma once

#include "util/files.hpp"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quenz_brolt::bench {

inline std::filesystem::path temp_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qb-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return std::filesystem::canonical(tmpl);
}

inline void write(const std::filesystem::path& path, const std::string& text) {
  if (!util::write_file(path, text)) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace quenz_brolt::bench
