// Validation shared by the command-line commands of the repository-wide
// workflows. A validator that rejects its input shows one message (on the
// console given, prefixed "[red]Error:[/red] "; else logged at error level
// on "quenz_brolt.core.console_aids") and raises util::ExitRequest(1), so
// nothing of the caller's command runs after it.
#pragma once

#include "util/console.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenz_brolt::core::analysis::console_aids {

namespace fs = std::filesystem;

// The code indexer's transport: "cli", "mcp" or "auto".
using VektanMode = std::string;
// The kind of output folder: "wiki", or anything else for the analysis folder.
using OutputDirType = std::string;

// Lower-case extension, dot included, to its language, in table order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 45> EXT_TO_LANG = {{
    {".py", "python"},      {".pyx", "python"},     {".pyi", "python"},     {".ts", "typescript"},
    {".tsx", "typescript"}, {".js", "javascript"},  {".jsx", "javascript"}, {".mjs", "javascript"},
    {".cjs", "javascript"}, {".go", "go"},          {".rs", "rust"},        {".java", "java"},
    {".kt", "kotlin"},      {".kts", "kotlin"},     {".scala", "scala"},    {".c", "c"},
    {".h", "c"},            {".cpp", "cpp"},        {".cc", "cpp"},         {".cxx", "cpp"},
    {".hpp", "cpp"},        {".cs", "csharp"},      {".rb", "ruby"},        {".php", "php"},
    {".swift", "swift"},    {".dart", "dart"},      {".ex", "elixir"},      {".exs", "elixir"},
    {".erl", "erlang"},     {".hs", "haskell"},     {".ml", "ocaml"},       {".fs", "fsharp"},
    {".fsx", "fsharp"},     {".clj", "clojure"},    {".cljs", "clojure"},   {".lua", "lua"},
    {".r", "r"},            {".jl", "julia"},       {".nim", "nim"},        {".zig", "zig"},
    {".v", "vlang"},        {".cr", "crystal"},     {".sh", "shell"},       {".bash", "shell"},
    {".zsh", "shell"},
}};

// The project folder made absolute (from the working folder) with links,
// "." and ".." resolved; rejects a path where nothing exists ("Project path
// does not exist: ") or that is no folder ("Project path is not a
// directory: ").
fs::path validate_project_path(const fs::path& project_path, util::Console* console = nullptr);

// The folder a scan writes its documents to: for "wiki" the given wiki
// folder or "wiki"; otherwise the given analysis folder joined with "data",
// or, with auto-detection, ".analysis/<folder>/data" of the current analysis
// branch. Nothing is created or tested. Rejects a missing analysis folder
// without auto-detection, a branch that is no analysis branch, and one that
// names no usable folder.
fs::path resolve_output_dir(const std::optional<std::string>& analysis_dir = std::nullopt,
                            const std::optional<std::string>& wiki_dir = std::nullopt,
                            const OutputDirType& output_type = "analysis", bool auto_detect = true,
                            util::Console* console = nullptr);

// The language most of the extensions belong to (ties: the one counted
// first); "unknown" when none is in EXT_TO_LANG.
std::string detect_primary_language(const std::vector<std::string>& source_extensions);

// The mode unchanged when it is exactly "cli", "mcp" or "auto"; rejects any
// other ("Invalid mode '<mode>'. Use: cli, mcp, or auto").
VektanMode validate_vektan_mode(const std::string& mode, util::Console* console = nullptr);

}  // namespace quenz_brolt::core::analysis::console_aids
