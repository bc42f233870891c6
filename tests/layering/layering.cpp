/*
 * Reads the build's module list and checks the quoted includes of a source tree against it.
 * parse_manifest turns the text into modules, and check_layering gives each header an owning
 * module, computes which modules each one reaches through its deps, then tests the includes file
 * by file. The includes that cross folders are gathered as edges on the way, and a walk over them
 * at the end finds the cycles. Faults come back as text lines: those of the files in sorted path
 * order, then the cycles.
 */
#include "layering/layering.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace quenz_brolt::layering {

namespace fs = std::filesystem;

namespace {

// "core/x/x.hpp" gives "core/x"; a path without a slash lies in no folder and gives the empty
// string.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Without a slash, find returns npos and substr keeps the whole text, so "util" stays "util" and
// "core/x" becomes "core".
std::string top_folder(const std::string& path) { return path.substr(0, path.find('/')); }

// A replaced text wins over the file on disk, which is then not opened.
std::string read_text(const SourceTree& tree, const std::string& path) {
  if (const auto it = tree.replaced.find(path); it != tree.replaced.end()) return it->second;
  std::ifstream in(tree.src_root / path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The quoted includes of a text, in order.
std::vector<std::string> quoted_includes(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Blanks may stand before and after the '#', so "  #  include" counts as well.
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    // The search starts past the seven letters of "include"; an include in angle brackets with no
    // quote on its line is skipped here.
    const auto open = line.find('"', i + 7);
    if (open == std::string::npos) continue;
    const auto close = line.find('"', open + 1);
    if (close != std::string::npos) found.push_back(line.substr(open + 1, close - open - 1));
  }
  return found;
}

}  // namespace

// Reads words in threes, whatever the line breaks, so names and paths can't hold blanks. A
// module's own record has to come before its source and dep records.
std::vector<Module> parse_manifest(const std::string& text) {
  std::vector<Module> modules;
  std::istringstream lines(text);
  std::string kind, name, value;
  while (lines >> kind >> name >> value) {
    if (kind == "module") {
      modules.push_back({name, value, {}, {}});
      continue;
    }
    const auto it = std::find_if(modules.begin(), modules.end(), [&](const Module& m) { return m.name == name; });
    // A source or dep of a module not yet seen is dropped.
    if (it == modules.end()) continue;
    (kind == "source" ? it->sources : it->deps).push_back(value);
  }
  return modules;
}

// Only the top folder counts, so "core/x" has layer 2 like "core". A folder missing from the table
// gives -1, which lies below each real layer.
int layer_of(const std::string& folder) {
  static const std::map<std::string, int> LAYERS{
      {"util", 0},  {"descriptions", 1}, {"core", 2},   {"commands", 3},
      {"setup", 3}, {"hooks", 3},        {"lint", 3},   {"server", 4}, {"cli", 5},
  };
  const auto it = LAYERS.find(top_folder(folder));
  return it == LAYERS.end() ? -1 : it->second;
}

std::vector<std::string> check_layering(const SourceTree& tree, const std::vector<Module>& modules) {
  std::vector<std::string> faults;

  // Owners: a module's sources and the headers beside them; another header
  // belongs to the one module of its folder.
  std::map<std::string, const Module*> owner;
  std::map<std::string, std::vector<const Module*>> by_folder;
  for (const Module& m : modules) {
    by_folder[m.folder].push_back(&m);
    for (const std::string& source : m.sources) {
      const std::string path = m.folder + "/" + source;
      owner[path] = &m;
      // "core/x/x.cpp" also claims "core/x/x.hpp", if that header is on disk.
      const std::string header = path.substr(0, path.rfind('.')) + ".hpp";
      if (fs::exists(tree.src_root / header)) owner[header] = &m;
    }
  }
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(tree.src_root)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), tree.src_root).generic_string();
    const std::string ext = entry.path().extension().string();
    if (ext != ".hpp" && ext != ".cpp") continue;
    files.push_back(path);
    // A header without a listed source beside it can be assigned only when its folder has a single
    // module; with two, the choice is open and it stays without an owner.
    if (ext == ".hpp" && !owner.contains(path)) {
      const auto folder = by_folder.find(folder_of(path));
      if (folder != by_folder.end() && folder->second.size() == 1) owner[path] = folder->second.front();
    }
  }
  // Directory iteration has no fixed order; sorting makes the fault list repeatable.
  std::sort(files.begin(), files.end());

  std::map<std::string, std::set<std::string>> closure;
  const std::function<void(const std::string&, std::set<std::string>&)> reach = [&](const std::string& name,
                                                                                     std::set<std::string>& seen) {
    // The set is both the result and the stop mark: a name already in it ends the recursion, so
    // modules that depend on each other don't loop. The starting module goes in too, which lets a
    // module include its own headers.
    if (!seen.insert(name).second) return;
    for (const Module& m : modules) {
      if (m.name != name) continue;
      for (const std::string& dep : m.deps) reach(dep, seen);
    }
  };
  for (const Module& m : modules) reach(m.name, closure[m.name]);

  std::map<std::string, std::set<std::string>> folder_edges;
  for (const std::string& file : files) {
    const auto own = owner.find(file);
    if (own == owner.end()) {
      if (file.ends_with(".hpp")) faults.push_back(file + ": no module owns this header");
      continue;
    }
    const std::string from_folder = folder_of(file);
    if (layer_of(from_folder) < 0) faults.push_back(file + ": its folder has no place in the layers");
    for (const std::string& header : quoted_includes(read_text(tree, file))) {
      // Include paths are taken from the source root; a name not found there is no header of the
      // tree and is passed over.
      if (!fs::exists(tree.src_root / header)) continue;
      const auto target = owner.find(header);
      if (target == owner.end()) {
        faults.push_back(file + ": includes " + header + ", which no module owns");
        continue;
      }
      const std::string to_folder = folder_of(header);
      if (!closure[own->second->name].contains(target->second->name)) {
        faults.push_back(file + ": includes " + header + " of module " + target->second->name + ", which module " +
                         own->second->name + " does not load");
      }
      if (layer_of(to_folder) > layer_of(from_folder)) {
        faults.push_back(file + ": includes " + header + " from " + to_folder + ", a folder above " + from_folder);
      }
      // Edges join full folders, so "core/x" and "core/y" can form a cycle although they share a
      // layer. An include already reported above still adds its edge.
      if (to_folder != from_folder) folder_edges[from_folder].insert(to_folder);
    }
  }

  // Folder cycles: a depth-first walk reports each back edge's cycle once.
  std::map<std::string, int> state;  // 1 on the path, 2 done
  std::vector<std::string> path;
  const std::function<void(const std::string&)> visit = [&](const std::string& folder) {
    state[folder] = 1;
    path.push_back(folder);
    // The lookup in folder_edges may add an empty entry during the recursion; std::map keeps
    // iterators and references valid on insertion, so the outer loops go on undisturbed.
    for (const std::string& next : folder_edges[folder]) {
      if (state[next] == 1) {
        // The path from `next` to its end is the cycle: with path a, b, c and an edge from c to b
        // the text is "b -> c -> b".
        std::string cycle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) cycle += *it + " -> ";
        faults.push_back("folders include each other: " + cycle + next);
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[folder] = 2;
  };
  // The starting folders are copied first because visit can add entries to folder_edges.
  std::vector<std::string> folders;
  for (const auto& [folder, edges] : folder_edges) folders.push_back(folder);
  for (const std::string& folder : folders) {
    if (state[folder] == 0) visit(folder);
  }
  return faults;
}

}  // namespace quenz_brolt::layering
