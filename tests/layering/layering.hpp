// The include check: every `#include "<header>"` of a module's files names a
// header of the module itself or of a module in its DEPS closure, no folder
// includes from a folder above it, and the folders' includes form no cycle.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quenz_brolt::layering {

// The modules as the build records them (cmake/QbModule.cmake): lines
// "module <name> <folder>", "source <name> <file>", "dep <name> <module>".
struct Module {
  std::string name;
  std::string folder;  // under src/
  std::vector<std::string> sources;
  std::vector<std::string> deps;
};
std::vector<Module> parse_manifest(const std::string& text);

// The layers of the top-level folders under src/, lowest first; a folder may
// include from its own layer and the ones below.
int layer_of(const std::string& folder);

// The files of the tree under `src_root`, with `replaced` texts (by path
// under src/) read instead of the files: what a test changes.
struct SourceTree {
  std::filesystem::path src_root;
  std::map<std::string, std::string> replaced;
};

// One line per fault, in file order; empty when the tree keeps its layers.
std::vector<std::string> check_layering(const SourceTree& tree, const std::vector<Module>& modules);

}  // namespace quenz_brolt::layering
