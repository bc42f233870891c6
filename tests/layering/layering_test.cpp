/*
 * Runs the include check on the real source tree and on small trees built to break its rules. The
 * real tree has to give no faults; then one include is added to it in memory only, and a temporary
 * tree brings several faults together. Results are joined into one string, so the order of the
 * faults is tested along with their text.
 */
#include "layering/layering.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quenz_brolt::layering {
namespace {

namespace fs = std::filesystem;

// The manifest's path is compiled in through a macro; a file that can't be opened reads as empty
// text and parses to no modules.
std::vector<Module> built_modules() {
  std::ifstream in(QB_MODULE_MANIFEST);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_manifest(text.str());
}

SourceTree real_tree() { return SourceTree{fs::path(QB_SOURCE_DIR) / "src", {}}; }

std::string text_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

TEST(Layering, TheSourceTreeKeepsItsLayers) {
  const auto modules = built_modules();
  // Stops the test early when the manifest was missing or cut short, before a flood of faults
  // about headers without owners.
  ASSERT_GT(modules.size(), 40U);
  EXPECT_EQ(joined(check_layering(real_tree(), modules)), "");
}

TEST(Layering, AnIncludeOutsideTheDepsIsRefused) {
  SourceTree tree = real_tree();
  const std::string file = "core/repo/utils.cpp";
  // The added include lives in `replaced` alone, so the file on disk stays as it is. It goes in
  // front, which makes its fault the first one of this file.
  tree.replaced[file] = "#include \"core/stage/stage_runner.hpp\"\n" + text_of(tree.src_root / file);
  const std::string faults = joined(check_layering(tree, built_modules()));
  EXPECT_TRUE(faults.starts_with("core/repo/utils.cpp: includes core/stage/stage_runner.hpp of module stage_runner, "
                                 "which module utils does not load\n"))
      << faults;
  // The one new edge is enough for a cycle, because core/stage already includes from core/repo.
  EXPECT_NE(faults.find("folders include each other: core/repo -> core/stage -> core/repo\n"), std::string::npos)
      << faults;
}

TEST(Layering, UpwardFoldersAndCyclesAreRefused) {
  testing::TempDir t;
  const fs::path src = t.path() / "src";
  const auto write = [&](const std::string& path, const std::string& text) {
    fs::create_directories((src / path).parent_path());
    std::ofstream(src / path) << text;
  };
  write("util/a.hpp", "");
  write("util/a.cpp", "#include \"util/a.hpp\"\n#include \"server/s.hpp\"\n");
  write("server/s.hpp", "");
  write("server/s.cpp", "#include \"util/a.hpp\"\n");
  write("core/x/x.hpp", "");
  write("core/x/x.cpp", "#include \"core/y/y.hpp\"\n");
  write("core/y/y.hpp", "");
  // The spaced include must be found and the one in angle brackets ignored.
  write("core/y/y.cpp", "  #  include \"core/x/x.hpp\"  // spaced\n#include <core/z.hpp>\n");
  write("core/y/orphan.hpp", "");
  // This header has no source of its own name, but x is the only module of core/x and so owns it
  // without a fault.
  write("core/x/z.hpp", "");
  write("lost/l.cpp", "");
  // y2 shares core/y with y, which leaves orphan.hpp without a clear owner. Module a lists s as a
  // dep, so its include of server/s.hpp breaks the layer rule and not the deps rule.
  const auto modules = parse_manifest(
      "module a util\nsource a a.cpp\nmodule s server\nsource s s.cpp\ndep s a\ndep a s\n"
      "module x core/x\nsource x x.cpp\ndep x y\nmodule y core/y\nsource y y.cpp\ndep y x\n"
      "module y2 core/y\nmodule l lost\nsource l l.cpp\n");
  // File faults come first, by path. The cycles follow in folder order, each starting at the
  // folder the walk entered first: core/x, then server.
  EXPECT_EQ(joined(check_layering(SourceTree{src, {}}, modules)),
            "core/y/orphan.hpp: no module owns this header\n"
            "lost/l.cpp: its folder has no place in the layers\n"
            "util/a.cpp: includes server/s.hpp from server, a folder above util\n"
            "folders include each other: core/x -> core/y -> core/x\n"
            "folders include each other: server -> util -> server\n");
}

}  // namespace
}  // namespace quenz_brolt::layering
