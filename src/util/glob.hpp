// Shell-style file-name patterns (Python's fnmatch, case-sensitive) and
// recursive folder globbing (Python's pathlib glob: "**" matches any number
// of folders, wildcards match hidden names too).
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace quenz_brolt::util {

// "*" matches any run (slashes included), "?" one character, "[abc]",
// "[a-z]" and "[!abc]" a set; a "[" without its "]" is literal.
bool fnmatch(std::string_view name, std::string_view pattern);

// Paths below root matching the relative pattern ("docs/*.md", "**/*.json"),
// sorted. Symbolic links to folders are not followed by "**".
std::vector<std::filesystem::path> glob(const std::filesystem::path& root, std::string_view pattern);

}  // namespace quenz_brolt::util
