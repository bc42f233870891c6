// The generate-guidelines workspace: lists the corporate documents and the
// files of each reference project of a sources folder into JSON manifests
// under `.guidelines-analysis/`, and makes sure `.guidelines/` exists. Reads
// no file content.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenz_brolt::util {
class Console;
}

namespace quenz_brolt::commands::guidelines {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

inline constexpr std::array<std::string_view, 5> DOC_EXTENSIONS = {".md", ".txt", ".pdf", ".docx", ".doc"};
// Folders a reference-project walk never enters (besides hidden ones).
inline constexpr std::array<std::string_view, 10> SKIP_DIRS = {
    "node_modules", ".git", "__pycache__", ".venv", "venv", "dist", "build", "target", "bin", "obj"};
// Reference-project files above this size are left out.
inline constexpr std::uintmax_t MAX_SIZE = 10485760;

// Builds the workspace for the sources folder (its `docs` and
// `reference-projects`, else the folder itself). True when at least one
// document or project was found; false after an error line on `console`.
bool run_rulebook_flow(std::string_view sources_path, util::Console& console);

// The document entries (path, relative_path, filename, size_bytes) under a
// folder, top-down, siblings in byte order; empty when it does not exist.
Json enumerate_documents(const fs::path& docs_dir);

// Lists one reference project into `<output_dir>/<project_name>-files.json`.
// Returns the number of files, 0 after an error line when the list could
// not be written.
long long enumerate_project_files(const fs::path& project_path, const std::string& project_name,
                                  const fs::path& output_dir, util::Console& console);

}  // namespace quenz_brolt::commands::guidelines
