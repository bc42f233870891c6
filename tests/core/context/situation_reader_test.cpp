/*
 * Runs ContextLoader against throwaway repositories and compares what it returns, what it leaves
 * on disk and what it logs. A test writes files into a temporary folder, puts a fake indexer in
 * place where a probe is expected, then calls the loader. The first group follows the indexer mode
 * through memory/config.json, the next ones cover guidelines, tech stacks, state and dynamic
 * entries, and the last runs load_context over everything together. The clock, environment,
 * working folder and log capture are changed by scoped objects, so these have to be alive when the
 * loader runs. Expected JSON is often compared as text, because member order is part of the
 * result.
 */
#include "core/context/situation_reader.hpp"

#include "core/assets/headblock.hpp"
#include "fakes/vektan_fakes.hpp"
#include "support/support.hpp"
#include "util/clock.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"
#include "util/pytext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quenz_brolt::core::context {
namespace {

using testing::CwdGuard;
using testing::EnvGuard;
using testing::FakeVektanDaemon;
using testing::FakeVektanProgram;
using testing::TempDir;
using testing::fake_vektan::ready_scenario;
using util::log::Capture;
using util::log::Level;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// sys_days counts in UTC, so this instant is written as 2026-01-02T03:04:05.123456+00:00. The odd
// microseconds make a lost or rounded fraction visible in the cached text.
util::TimePoint fixed_time() {
  return std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + 3h + 4min + 5s + 123456us;
}

// The messages of this module's logger at one level.
Strings own_messages(const Capture& capture, Level level) {
  // Filtering by logger keeps messages of other modules, such as those around the probe, out of
  // exact comparisons. The order of logging is kept.
  Strings out;
  for (const auto& r : capture.records()) {
    if (r.level == level && r.logger == "quenz_brolt.core.situation_reader") out.push_back(r.message);
  }
  return out;
}

// The text with every occurrence of the root replaced by "<root>".
std::string rooted(const std::string& text, const fs::path& root) {
  // The temporary folder has a different path on different runs, so expected texts can hold a
  // fixed marker instead.
  return util::replace_all(text, root.string(), "<root>");
}

// ---- indexer mode cache ----------------------------------------------------

class ToolStateTest : public ::testing::Test {
 protected:
  // Returns the raw text, not parsed JSON, so that tests also notice changed indentation, escapes
  // or member order.
  std::string config_text() const { return repo.read("memory/config.json"); }
  TempDir repo;
  // The clock is not passed to the loader. It takes effect by being alive, and as a fixture member
  // it covers the whole test body, which makes detected_at predictable.
  util::FixedClock clock{fixed_time()};
};

TEST_F(ToolStateTest, FirstCallProbesAndCachesTheNextReads) {
  // The fake counts its calls, and that count is how these tests tell a probe from a cache hit.
  FakeVektanProgram program(ready_scenario());
  {
    // The inner scope ends this loader before the next one starts, so nothing held in memory can
    // carry the mode over.
    ContextLoader loader(repo.path());
    EXPECT_EQ(loader.get_tool_state(), Json::parse(R"({"vektan_mode": "cli", "vektan_available": true})"));
  }
  EXPECT_EQ(program.calls().size(), 1u);
  // There was no memory folder and no file before the call, so both were created. The literal
  // fixes the layout too: two spaces of indentation and no newline at the end.
  EXPECT_EQ(config_text(), R"({
  "tools": {
    "vektan": {
      "mode": "cli",
      "detected_at": "2026-01-02T03:04:05.123456+00:00"
    }
  }
})");
  // A new loader can learn the mode just from the file. The call count staying at 1 after two more
  // requests shows that it did.
  ContextLoader next(repo.path());
  EXPECT_EQ(next.get_tool_state(), Json::parse(R"({"vektan_mode": "cli", "vektan_available": true})"));
  EXPECT_EQ(next.get_tool_state()["vektan_mode"], "cli");
  EXPECT_EQ(program.calls().size(), 1u);
}

TEST_F(ToolStateTest, DaemonGivesMcpAndOtherKeysStayInOrder) {
  repo.write("memory/config.json", "{\"project\": {\"type\": \"caf\\u00e9\"}, \"workflows\": {\"max_iterations\": 3}}");
  // With a daemon serving this repository the mode is mcp, whereas the bare program in the
  // previous test gives cli.
  FakeVektanDaemon daemon(repo.path(), ready_scenario());
  ContextLoader loader(repo.path());
  EXPECT_EQ(loader.get_tool_state(), Json::parse(R"({"vektan_mode": "mcp", "vektan_available": true})"));
  // The one-line input comes back indented: the file is written out anew as a whole, existing
  // members keep their order and tools is added after them.
  EXPECT_EQ(config_text(), R"({
  "project": {
    "type": "caf\u00e9"
  },
  "workflows": {
    "max_iterations": 3
  },
  "tools": {
    "vektan": {
      "mode": "mcp",
      "detected_at": "2026-01-02T03:04:05.123456+00:00"
    }
  }
})");
}

// Having a mode member is what counts, whatever its value. Even auto and null are returned as they
// stand, and of the four cases just "none" makes the indexer unavailable.
TEST_F(ToolStateTest, CachedModesAreTrustedWithoutProbing) {
  struct Case {
    const char* vektan;
    const char* state;
  };
  const Case cases[] = {
      {R"({"mode": "none", "detected_at": "x"})", R"({"vektan_mode": "none", "vektan_available": false})"},
      {R"({"mode": "cli"})", R"({"vektan_mode": "cli", "vektan_available": true})"},
      {R"({"mode": "auto"})", R"({"vektan_mode": "auto", "vektan_available": true})"},
      {R"({"mode": null})", R"({"vektan_mode": null, "vektan_available": true})"},
  };
  FakeVektanProgram program(ready_scenario());
  for (const auto& c : cases) {
    const std::string config = std::string(R"({"tools": {"vektan": )") + c.vektan + "}}";
    repo.write("memory/config.json", config);
    ContextLoader loader(repo.path());
    EXPECT_EQ(loader.get_tool_state(), Json::parse(c.state)) << c.vektan;
    // The second request on the same loader must agree with the first, which read the file.
    EXPECT_EQ(loader.get_tool_state(), Json::parse(c.state)) << c.vektan;
    // A cache hit leaves the file byte for byte as it was, still on one line.
    EXPECT_EQ(config_text(), config) << c.vektan;
  }
  EXPECT_TRUE(program.calls().empty());
}

// An object without mode, a string and a list all count as no cached value. The new object
// replaces the old one whole, so path is dropped, but it stays in front of other.
TEST_F(ToolStateTest, VektanWithoutModeIsReplacedInItsPlace) {
  FakeVektanProgram program(ready_scenario());
  for (const char* vektan : {R"({"path": "/opt/x", "detected_at": "old"})", R"("cli")", "[]"}) {
    repo.write("memory/config.json", std::string(R"({"tools": {"vektan": )") + vektan + R"(, "other": 1}})");
    // A temporary loader for each shape, so that the result of the previous round cannot be
    // reused.
    ContextLoader(repo.path()).get_tool_state();
    EXPECT_EQ(util::to_json_compact(util::parse_json(config_text())),
              R"({"tools": {"vektan": {"mode": "cli", "detected_at": "2026-01-02T03:04:05.123456+00:00"}, "other": 1}})")
        << vektan;
  }
  // One probe for each of the three shapes.
  EXPECT_EQ(program.calls().size(), 3u);
}

TEST_F(ToolStateTest, ProbeOutcomes) {
  struct Case {
    const char* name;
    Json scenario;  // null: no indexer on the search path
    const char* state;
    Level level;       // of the fall-back message, Off when none
  };
  // A status command that fails is an ordinary answer and gives none without a message. A status
  // whose data is a list makes the discovery itself raise, and then finding the program on the
  // search path is enough for cli, with a warning.
  const Case cases[] = {
      {"indexer answers a failure", Json::parse(R"({"status": {"exit": 1, "stderr": "no index"}})"),
       R"({"vektan_mode": "none", "vektan_available": false})", Level::Off},
      {"no indexer at all", nullptr, R"({"vektan_mode": "none", "vektan_available": false})", Level::Off},
      {"probe raises, program on the path", Json::parse(R"({"status": {"data": ["ready"]}})"),
       R"({"vektan_mode": "cli", "vektan_available": true})", Level::Warning},
  };
  for (const auto& c : cases) {
    TempDir dir;
    TempDir empty_bin;
    // Held as optionals so that a round installs either the fake program or the changed PATH. Both
    // are destroyed at the end of the round, before the next case starts.
    std::optional<FakeVektanProgram> program;
    std::optional<EnvGuard> path;
    if (c.scenario.is_null()) {
      // PATH is pointed at an empty folder, so an indexer installed on the machine running the
      // tests cannot be found.
      path.emplace("PATH", empty_bin.path().string());
    } else {
      program.emplace(c.scenario);
    }
    Capture capture;
    ContextLoader loader(dir.path());
    EXPECT_EQ(loader.get_tool_state(), Json::parse(c.state)) << c.name;
    const Json cached = util::parse_json(dir.read("memory/config.json"));
    // A negative result is cached like a positive one: none is written to the file as the mode.
    EXPECT_EQ(cached["tools"]["vektan"]["mode"], Json::parse(c.state)["vektan_mode"]) << c.name;
    // rfind with position 0 matches at the start of the text alone, so this is a prefix test. The
    // detail after the prefix is left open.
    const auto fallback = [&](Level level) {
      for (const auto& m : capture.messages(level)) {
        if (m.rfind("VektanDiscovery failed, falling back to CLI check: ", 0) == 0) return true;
      }
      return false;
    };
    // Both levels are checked, so a fall-back message logged at the wrong level fails too, and so
    // does one in a case that expects none.
    EXPECT_EQ(fallback(Level::Warning), c.level == Level::Warning) << c.name;
    EXPECT_EQ(fallback(Level::Debug), c.level == Level::Debug) << c.name;
  }
}

// A configuration file that exists but cannot be used is read as empty and never rewritten.
TEST_F(ToolStateTest, UnusableConfigIsNeverRewritten) {
  struct Case {
    const char* name;
    std::string content;
    const char* warning;  // prefix, "" when none
  };
  // A list is valid JSON, so it gives no warning although it cannot serve as a configuration. In
  // the last case the byte e9 is followed by a quote and not by continuation bytes, which makes
  // the text invalid UTF-8.
  const Case cases[] = {
      {"invalid JSON", "{\"tools\": {,}}", "Invalid JSON in config file "},
      {"comment", "// settings\n{}", "Invalid JSON in config file "},
      {"top level is a list", "[{\"tools\": 1}]", ""},
      {"not UTF-8", "{\"name\": \"caf\xe9\"}", "Could not read config file "},
  };
  // One fake serves all rounds below, so its count at the end adds up the probes of the whole
  // test.
  FakeVektanProgram program(ready_scenario());
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("memory/config.json", c.content);
    Capture capture;
    ContextLoader loader(dir.path());
    EXPECT_EQ(loader.get_tool_state(), Json::parse(R"({"vektan_mode": "cli", "vektan_available": true})")) << c.name;
    // This second use of the configuration must not warn again: the size check below expects one
    // warning for both calls.
    EXPECT_EQ(loader.load_config(), Json::object()) << c.name;
    EXPECT_TRUE(loader.config_unusable()) << c.name;
    EXPECT_EQ(dir.read("memory/config.json"), c.content) << c.name;
    const auto warnings = capture.messages(Level::Warning);
    // Tests the first character, so an empty string means that no warning is expected.
    if (*c.warning) {
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      // The message is checked up to the colon after the path; the parser's own wording behind it
      // is not fixed here.
      EXPECT_EQ(warnings[0].rfind(c.warning + (dir / "memory/config.json").string() + ": ", 0), 0u) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty()) << c.name;
    }
  }

  TempDir dir;
  // A folder in place of the file exists but cannot be read as one. It must give the system's
  // reason in the warning and stay a folder.
  fs::create_directories(dir / "memory/config.json");
  Capture capture;
  ContextLoader loader(dir.path());
  loader.get_tool_state();
  EXPECT_EQ(capture.messages(Level::Warning),
            Strings{"Could not read config file " + (dir / "memory/config.json").string() + ": Is a directory"});
  EXPECT_TRUE(fs::is_directory(dir / "memory/config.json"));
  // Four cases and the folder make five probes: without a usable file there is nowhere to cache
  // the mode.
  EXPECT_EQ(program.calls().size(), std::size(cases) + 1);
}

// A read-only loader probes but writes nothing; a configuration whose
// objects repeat a member name is read (the last value wins) but never
// rewritten, which would drop the earlier member.
TEST_F(ToolStateTest, ReadOnlyLoadersAndRepeatedNamesLeaveTheFile) {
  FakeVektanProgram program(ready_scenario());
  {
    ContextLoader loader(repo.path());
    loader.set_read_only(true);
    EXPECT_EQ(loader.get_tool_state(), Json::parse(R"({"vektan_mode": "cli", "vektan_available": true})"));
    // Checked before the block below creates the file itself.
    EXPECT_FALSE(repo.exists("memory/config.json"));
  }
  const std::string repeated = R"({"project": {"type": "a"}, "project": {"type": "b"}})";
  repo.write("memory/config.json", repeated);
  ContextLoader loader(repo.path());
  EXPECT_EQ(loader.get_tool_state()["vektan_mode"], "cli");
  // Reading takes the later of the two project members, so type is b.
  EXPECT_EQ(loader.load_config(), Json::parse(R"({"project": {"type": "b"}})"));
  // Caching the mode would have to write the parsed object, which holds one project member and no
  // longer two. The file therefore stays as it was.
  EXPECT_EQ(config_text(), repeated);
  // One probe for each of the two loaders, since neither left a mode behind.
  EXPECT_EQ(program.calls().size(), 2u);
}

TEST_F(ToolStateTest, UnreadableConfigIsReadAsEmpty) {
  // Permission bits do not stop root from reading, so the expected error could not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string config = R"({"project": {}})";
  const auto p = repo.write("memory/config.json", config);
  ::chmod(p.c_str(), 0);
  FakeVektanProgram program(ready_scenario());
  Capture capture;
  ContextLoader loader(repo.path());
  EXPECT_EQ(loader.get_tool_state()["vektan_mode"], "cli");
  // A file that cannot be opened is a warning, whereas a mode that cannot be cached is logged at
  // debug level in the next test.
  EXPECT_EQ(own_messages(capture, Level::Warning),
            Strings{"Could not read config file " + p.string() + ": Permission denied"});
  ::chmod(p.c_str(), 0644);
  // Read access was restored just before, because the test could not read the file either.
  EXPECT_EQ(config_text(), config);
}

TEST_F(ToolStateTest, ReadOnlyConfigIsLeftAndProbedAgain) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  const std::string config = R"({"project": {}})";
  // The file becomes read-only while its folder stays writable. Replacing it by renaming a new
  // file over it would therefore work, so a loader writing that way would have to look at the
  // file's own mode to pass.
  const auto p = repo.write("memory/config.json", config);
  ::chmod(p.c_str(), 0444);
  FakeVektanProgram program(ready_scenario());
  Capture capture;
  ContextLoader loader(repo.path());
  EXPECT_EQ(loader.get_tool_state()["vektan_mode"], "cli");
  // The answer is correct without the cache, so the failure to write is reported at debug level
  // and not as a warning.
  EXPECT_EQ(own_messages(capture, Level::Debug), Strings{"Could not cache vektan mode: Permission denied"});
  EXPECT_EQ(config_text(), config);
  ContextLoader(repo.path()).get_tool_state();
  // The second loader finds no cached mode and has to probe again.
  EXPECT_EQ(program.calls().size(), 2u);
}

// A configuration that links out of the repository (a cloned repository can
// ship one) is read, but never written through; the next request probes again.
TEST_F(ToolStateTest, LinkOutOfTheRepositoryIsNeverWrittenThrough) {
  // Four spaces of indentation, a raw UTF-8 letter and a final newline: the loader's own writing
  // differs in all three, so even a rewrite with equal content would show in the byte comparison.
  const std::string theirs = "{\n    \"project\": \"caf\xC3\xA9\"\n}\n";
  struct Case {
    const char* name;
    const char* link;    // below the repository
    const char* target;  // below the outside folder
  };
  // The dangling link matters because opening it for writing would create missing.json outside.
  // The folder link has an ordinary file name at its end, so looking at the last path component
  // alone would not notice it.
  const Case cases[] = {
      {"file link", "memory/config.json", "config.json"},
      {"dangling file link", "memory/config.json", "missing.json"},
      {"folder link", "memory", "settings"},
  };
  FakeVektanProgram program(ready_scenario());
  for (const auto& c : cases) {
    TempDir dir, outside;
    outside.write("config.json", theirs);
    fs::create_directories(outside / "settings");
    outside.write("settings/config.json", theirs);
    fs::create_directories(dir / "memory");
    // For the folder link this removes the empty memory folder to make room for the link. For the
    // file links nothing is there yet, and remove just returns false.
    fs::remove(dir / c.link);
    fs::create_symlink(outside / c.target, dir / c.link);
    Capture capture;
    EXPECT_EQ(ContextLoader(dir.path()).get_tool_state(),
              Json::parse(R"({"vektan_mode": "cli", "vektan_available": true})"))
        << c.name;
    // The message names the path inside the repository in all three cases, not the place the link
    // leads to.
    EXPECT_EQ(own_messages(capture, Level::Debug),
              Strings{"Could not cache vektan mode: " + (dir / "memory/config.json").string() +
                      " leads outside the repository"})
        << c.name;
    EXPECT_EQ(outside.read("config.json"), theirs) << c.name;
    EXPECT_EQ(outside.read("settings/config.json"), theirs) << c.name;
    EXPECT_FALSE(outside.exists("missing.json")) << c.name;
    // Replacing the link by a regular file would spare the outside file but change the repository,
    // so the link itself must survive.
    EXPECT_TRUE(fs::is_symlink(dir / c.link)) << c.name;
    ContextLoader(dir.path()).get_tool_state();
  }
  // Two loaders for each of the three cases, six probes in all.
  EXPECT_EQ(program.calls().size(), 2 * std::size(cases));
}

// What may be written is stricter than what is accepted on reading: auto is returned when it is
// already in the file, but is refused here. A null mode appears as None in the message.
TEST_F(ToolStateTest, InvalidModesAreNotCached) {
  Capture capture;
  ContextLoader loader(repo.path());
  loader.cache_vektan_mode("auto");
  loader.cache_vektan_mode(nullptr);
  EXPECT_EQ(capture.messages(Level::Warning),
            (Strings{"Invalid vektan mode 'auto', expected one of ('mcp', 'cli', 'none'). Skipping cache.",
                     "Invalid vektan mode 'None', expected one of ('mcp', 'cli', 'none'). Skipping cache."}));
  // The refusal comes before any work on disk, so not even the memory folder is created.
  EXPECT_FALSE(repo.exists("memory"));
}

// A text under tools has no place for a vektan member, and storing one would destroy the text. The
// probe still answers the request.
TEST_F(ToolStateTest, ToolsOfAnotherKindAreLeftAlone) {
  const std::string config = R"({"tools": "mine"})";
  repo.write("memory/config.json", config);
  FakeVektanProgram program(ready_scenario());
  ContextLoader loader(repo.path());
  EXPECT_EQ(loader.get_tool_state()["vektan_mode"], "cli");
  EXPECT_EQ(config_text(), config);
}

// ---- guidelines ---------------------------------------------------------------

TEST(DetectProfile, FirstValidSourceWins) {
  struct Case {
    const char* config;        // "" for no file
    const char* profile_file;  // nullptr for none
    const char* profile;
  };
  // The order is project.guidelineProfile, guidelines.profile, the .guidelines-profile file, then
  // none. A value that is unknown, of the wrong type or in the wrong case passes the search on: 1
  // in guidelines.profile leads to the file's corporate. An explicit "none" is a valid value and
  // ends the search, even with corporate in the file. White space around the file's word is
  // ignored.
  const Case cases[] = {
      {R"({"project": {"guidelineProfile": "corporate"}, "guidelines": {"profile": "personal"}})", "none", "corporate"},
      {R"({"project": {"guidelineProfile": "Corporate"}})", nullptr, "none"},
      {R"({"project": "corporate", "guidelines": {"profile": "personal"}})", nullptr, "personal"},
      {R"({"guidelines": {"profile": "none"}})", "corporate", "none"},
      {R"({"guidelines": {"profile": 1}})", "corporate", "corporate"},
      {"", "personal\n", "personal"},
      {"", " corporate \n\n", "corporate"},
      {"", "Personal", "none"},
      {"", "caf\xe9", "none"},
      {"{broken", "personal", "personal"},
      {"", nullptr, "none"},
  };
  for (const auto& c : cases) {
    TempDir repo;
    // An empty text stands for no configuration file at all, which differs from the broken one in
    // the table.
    if (*c.config) repo.write("memory/config.json", c.config);
    if (c.profile_file) repo.write(".guidelines-profile", c.profile_file);
    EXPECT_EQ(ContextLoader(repo.path()).detect_profile(), c.profile) << c.config;
  }
}

TEST(DetectTechStacks, Markers) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    Strings stacks;
  };
  // Python and Java markers count in certain folders, so lib/pom.xml is missed. For Node.js a
  // package.json must be a valid object with a telling key: dependencies, bin and module suffice
  // here, name and devDependencies do not. Project files for .NET are searched through the tree,
  // except below folders such as node_modules or dist, also when these are nested as in src/dist.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"requirements in src, build.gradle in app", {{"src/requirements.txt", ""}, {"app/build.gradle", ""}},
       {"python", "java"}},
      {"pyproject in scripts/python", {{"scripts/python/pyproject.toml", ""}}, {"python"}},
      {"pom in a folder not searched", {{"lib/pom.xml", ""}}, {}},
      {"package.json with dependencies alone", {{"package.json", R"({"dependencies": {}})"}}, {"nodejs"}},
      {"package.json with bin", {{"package.json", R"({"bin": "x"})"}}, {"nodejs"}},
      {"package.json with none of the keys", {{"package.json", R"({"name": "x", "devDependencies": {}})"}}, {}},
      {"package.json with a syntax error", {{"package.json", R"({"main": "x",})"}}, {}},
      {"package.json that is a list", {{"package.json", R"(["main"])"}}, {}},
      {"solution in the root", {{"App.sln", ""}}, {"dotnet"}},
      {"project deep below", {{"src/a/b/App.csproj", ""}}, {"dotnet"}},
      {"projects only in excluded folders",
       {{"node_modules/x/A.csproj", ""}, {"vendor/B.csproj", ""}, {"src/dist/C.csproj", ""}, {".git/D.csproj", ""}},
       {}},
      {"a hidden folder is searched", {{".tools/E.csproj", ""}}, {"dotnet"}},
      {"all four, in their order",
       {{"pom.xml", ""}, {"X.csproj", ""}, {"package.json", R"({"module": "m"})"}, {"requirements.txt", ""}},
       {"python", "nodejs", "dotnet", "java"}},
  };
  for (const auto& c : cases) {
    TempDir repo;
    for (const auto& [rel, content] : c.files) repo.write(rel, content);
    // The comparison includes order: python, nodejs, dotnet, java, however the files were written.
    EXPECT_EQ(ContextLoader(repo.path()).detect_all_tech_stacks(), c.stacks) << c.name;
  }
}

TEST(DetectTechStacks, ProjectSearchRemembersItsFoldersWhereTold) {
  TempDir repo, cache;
  repo.write("src/a/b/App.csproj", "");
  SearchMemory memory;
  memory.folder = cache.path();
  // With the threshold at zero even this small tree has to leave a record.
  memory.min_folders = 0;
  EXPECT_EQ(ContextLoader(repo.path(), memory).detect_all_tech_stacks(), Strings{"dotnet"});
  // exists takes a name relative to the cache folder, so the file name alone is passed on.
  EXPECT_TRUE(cache.exists(record_path(cache.path(), repo.path()).filename().string()));
}

// The requirements file makes python a detected stack, but the sole guideline file is for java. A
// stack without files is not enough for a section, so the result is empty and not a section with
// empty lists.
TEST(LoadGuidelines, NothingFoundGivesNone) {
  TempDir repo;
  repo.write("requirements.txt", "");
  repo.write(".guidelines/base/java-base.md", "");
  EXPECT_EQ(ContextLoader(repo.path()).load_guidelines(std::nullopt), std::nullopt);
}

TEST(LoadGuidelines, SectionShapes) {
  TempDir conventions_only;
  conventions_only.write("STYLE_GUIDE.md", "Be brief.\n");
  // Conventions alone are enough for a section, and its two lists are then present but empty.
  EXPECT_EQ(util::to_json_compact(*ContextLoader(conventions_only.path()).load_guidelines(std::nullopt)),
            R"({"profile": "none", "detected_stacks": [], "loaded_files": [], )"
            R"("repo_guidelines": {"STYLE_GUIDE.md": "Be brief.\n"}})");

  // The opposite shape: guideline files but no conventions, which leaves the repo_guidelines
  // member out altogether.
  TempDir files_only;
  files_only.write("requirements.txt", "");
  files_only.write("memory/constitution.md", "# Constitution\n");
  files_only.write(".guidelines/base/python-base.md", "");
  files_only.write(".guidelines/profiles/none/python-overrides.md", "");
  // The active profile is none, so this file of another profile must not be listed.
  files_only.write(".guidelines/profiles/corporate/python-overrides.md", "");
  // The order is constitution, base file, then the override of the active profile. The last two
  // are empty files, so being there is what counts, not having content.
  EXPECT_EQ(rooted(util::to_json(*ContextLoader(files_only.path()).load_guidelines(std::nullopt)), files_only.path()),
            R"({
  "profile": "none",
  "detected_stacks": [
    "python"
  ],
  "loaded_files": [
    "<root>/memory/constitution.md",
    "<root>/.guidelines/base/python-base.md",
    "<root>/.guidelines/profiles/none/python-overrides.md"
  ]
})");
}

TEST(LoadGuidelines, FeatureDocuments) {
  TempDir repo;
  repo.write("memory/constitution.md", "");
  repo.write("specs/001-auth/spec.md", "");
  repo.write("specs/001-auth/checklists/ux.md", "");
  repo.write("specs/001-auth/Z.md", "");
  repo.write("specs/001-auth/.state/notes.md", "");
  repo.write("specs/001-auth/.draft.md", "");
  repo.write("specs/001-auth/plan.txt", "");
  fs::create_directories(repo / "specs/001-auth/folder.md");
  // Opening a FIFO for reading blocks until a writer comes, so a loader that tried to read this
  // one would hang the test. It must be left out by its file type, like the folder named folder.md
  // above.
  ASSERT_EQ(::mkfifo((repo / "specs/001-auth/pipe.md").c_str(), 0600), 0);
  // Relative feature folders below are resolved from here: 001-auth is the feature, .. is the
  // repository root and ../.. lies outside it.
  CwdGuard cwd(repo / "specs");
  // The same lists by the full walk and through a remembered record.
  TempDir cache;
  SearchMemory remembered;
  remembered.folder = cache.path();
  remembered.min_folders = 0;
  // The second round uses the record folder, and must give the same lists in the same order as the
  // first.
  for (const SearchMemory& memory : {SearchMemory{}, remembered}) {
    ContextLoader loader(repo.path(), memory);

    const auto listed = [&](const std::string& feature_dir) {
      Strings out;
      const auto section = loader.load_guidelines(feature_dir);
      // at is used on purpose of the lookup alone: the constitution is present in this repository,
      // so a section is expected for the folders tried below.
      for (const Json& f : section->at("loaded_files")) {
        out.push_back(rooted(f.get<std::string>(), repo.path()));
      }
      return out;
    };
    // The constitution comes first and the documents follow in byte order of their paths, where
    // the upper-case Z sorts before checklists. Hidden names, other extensions, the folder and the
    // FIFO are missing.
    const Strings documents{"<root>/memory/constitution.md", "<root>/specs/001-auth/Z.md",
                            "<root>/specs/001-auth/checklists/ux.md", "<root>/specs/001-auth/spec.md"};
    EXPECT_EQ(listed("001-auth"), documents);
    // The constitution is listed once when the feature folder is its folder, or the root.
    EXPECT_EQ(listed((repo / "memory").string()), Strings{"<root>/memory/constitution.md"});
    EXPECT_EQ(listed(".."), documents);

    Capture capture;
    // Blocking the feature folder drops its documents only. The rest of the section is still
    // built.
    EXPECT_EQ(listed("../.."), Strings{"<root>/memory/constitution.md"});
    EXPECT_EQ(capture.messages(Level::Warning), Strings{"Path traversal blocked in _load_guidelines: ../.."});
    EXPECT_EQ(listed("missing"), Strings{"<root>/memory/constitution.md"});
    // Still the one warning from the blocked path: a feature folder that does not exist is passed
    // over silently.
    EXPECT_EQ(capture.messages(Level::Warning).size(), 1u);
  }
  EXPECT_TRUE(cache.exists(record_path(cache.path(), repo.path()).filename().string()));
}

// ---- dynamic section and state ---------------------------------------------------

class DynamicTest : public ::testing::Test {
 protected:
  // The loader is constructed before the body writes these files, so it has to read them when
  // asked and not on construction.
  DynamicTest() : loader(repo.path()) {
    repo.write("specs/001-auth/.state/state.json", R"({
  "schema_version": "1.0",
  "feature": {"short_name": "auth"},
  "plan": {"status": "in_progress", "current_stage": "02-design"},
  "review": {"status": "pending"},
  "count": 0
})");
    // The Windows line ends are deliberate: a file entry must deliver this text with plain
    // newlines.
    repo.write("specs/001-auth/spec.md", "# Spec\r\nLogin.\r\n");
  }
  // Passes a ready tool state, so these tests need neither a probe nor a cached mode. The defaults
  // mean an empty list of entries and no command-line arguments.
  Json dynamic(const std::optional<std::string>& feature_dir, const std::optional<std::string>& skill,
               const char* spec = "[]", const Json& cli_args = nullptr) {
    return loader.load_dynamic_context(feature_dir, skill, Json::parse(spec), cli_args,
                                       Json::parse(R"({"vektan_mode": "cli", "vektan_available": true})"));
  }
  // The order of these members matters. They are initialized from top to bottom, so the folder
  // exists before the guard enters it and the loader takes its path, and they are destroyed in
  // reverse.
  TempDir repo;
  CwdGuard cwd{repo.path()};
  ContextLoader loader;
};

TEST_F(DynamicTest, StateFilteringByWorkflow) {
  struct Case {
    std::optional<std::string> skill;
    const char* state;  // the section's state entry, compact, "" when absent
  };
  // For plan, and without a skill, the state is passed on whole. For review it shrinks to
  // schema_version, feature and the skill's own part, so plan and count go. For tests and
  // sync-docs there is no state entry at all.
  const Case cases[] = {
      {"plan", R"({"schema_version": "1.0", "feature": {"short_name": "auth"}, "plan": {"status": "in_progress", )"
               R"("current_stage": "02-design"}, "review": {"status": "pending"}, "count": 0})"},
      {std::nullopt, nullptr},
      {"", nullptr},
      {"review", R"({"schema_version": "1.0", "feature": {"short_name": "auth"}, "review": {"status": "pending"}})"},
      {"tests", ""},
      {"sync-docs", ""},
  };
  const std::string whole = util::to_json_compact(util::parse_json(repo.read("specs/001-auth/.state/state.json")));
  for (const auto& c : cases) {
    const Json section = dynamic("specs/001-auth", c.skill);
    EXPECT_EQ(section["feature_dir"], "specs/001-auth");
    // A null pointer stands for the whole state, while an empty text means that the entry is
    // absent, as the next line maps it.
    const std::string expected = c.state ? c.state : whole;
    EXPECT_EQ(section.contains("state") ? util::to_json_compact(section["state"]) : "", expected)
        << c.skill.value_or("(none)");
  }
  // The shared members are optional, so a missing schema_version is simply left out. The
  // workflow's own member is required: without x the result is empty, although both shared members
  // are there.
  EXPECT_EQ(ContextLoader::filter_state_for_workflow(Json::parse(R"({"feature": 1, "x": 2})"), "x"),
            Json::parse(R"({"feature": 1, "x": 2})"));
  EXPECT_EQ(ContextLoader::filter_state_for_workflow(Json::parse(R"({"schema_version": "1.0", "feature": 1})"), "x"),
            std::nullopt);
}

TEST_F(DynamicTest, StateFiles) {
  struct Case {
    const char* name;
    const char* state_file;  // nullptr: none
    const char* warning;     // nullptr: none
  };
  // The cases use the same path, so the missing file has to come first; later cases overwrite what
  // the one before left. A list is valid JSON and is treated as an empty state without a warning.
  const Case cases[] = {
      {"missing", nullptr, nullptr},
      {"a list", "[1]", nullptr},
      {"invalid JSON", "{\"plan\": }", "Failed to load state from specs/002-x: "},
      {"not UTF-8", "{\"a\": \"\xff\"}", "Failed to load state from specs/002-x: the file is not valid UTF-8 text"},
  };
  for (const auto& c : cases) {
    if (c.state_file) repo.write("specs/002-x/.state/state.json", c.state_file);
    Capture capture;
    // Whatever is wrong with the state, the section still names the feature folder, has no state
    // member, and the entry falls back to its default.
    EXPECT_EQ(dynamic("specs/002-x", "plan", R"([{"key": "s", "source": "state", "default": "d"}])"),
              Json::parse(R"({"feature_dir": "specs/002-x", "s": "d"})"))
        << c.name;
    const auto warnings = capture.messages(Level::Warning);
    ASSERT_EQ(warnings.size(), c.warning ? 1u : 0u) << c.name;
    if (c.warning) {
      EXPECT_EQ(warnings[0].rfind(c.warning, 0), 0u) << warnings[0];
    }
  }
  fs::remove(repo / "specs/002-x/.state/state.json");
  // The regular file is replaced by a FIFO. Opening that for reading would wait for a writer, so
  // the type has to be known before the read.
  ASSERT_EQ(::mkfifo((repo / "specs/002-x/.state/state.json").c_str(), 0600), 0);
  Capture capture;
  EXPECT_EQ(loader.load_state("specs/002-x"), Json::object());
  EXPECT_EQ(capture.messages(Level::Warning), Strings{"Failed to load state from specs/002-x: not a regular file"});
}

TEST_F(DynamicTest, EntryRules) {
  struct Case {
    const char* name;
    std::optional<std::string> feature_dir;
    const char* skill;  // "tests" keeps the state out of the section
    const char* spec;
    // Compared with the key of a cli_arg entry; null means that no arguments were given.
    Json cli_args;
    const char* section;
    Strings warnings;
  };
  const std::optional<std::string> feature = "specs/001-auth";
  const std::optional<std::string> none;
  // An entry without a value takes its default, and without a default it is left out, like e in
  // the first case. A null argument counts as not given, but a stored 0 is a real value, as p
  // shows. A missing file or a folder gives the default, whereas an empty, absent or non-text path
  // drops the entry despite its default. Sources are case-sensitive, and an entry needs a
  // non-empty text as key. A value outside allowed is replaced by the default; n has none, so it
  // keeps deep.
  const Case cases[] = {
      {"cli_arg given, absent, null", none, "plan",
       R"([{"key": "a", "source": "cli_arg"}, {"key": "b", "source": "cli_arg", "default": 5},
           {"key": "c", "source": "cli_arg", "default": "d"}, {"key": "e", "source": "cli_arg"}])",
       Json::parse(R"({"a": [1], "c": null})"), R"({"a": [1], "b": 5, "c": "d"})", {}},
      {"file and state need a feature folder", none, "plan",
       R"([{"key": "f", "source": "file", "path": "{repo_root}/x", "default": 1},
           {"key": "s", "source": "state", "default": 2}])",
       nullptr, "{}", {}},
      {"file text, missing file, folder, empty or absent path", feature, "tests",
       R"([{"key": "spec", "source": "file", "path": "{feature_dir}/spec.md", "default": "d"},
           {"key": "gone", "source": "file", "path": "{feature_dir}/gone.md", "default": "d"},
           {"key": "dir", "source": "file", "path": "{repo_root}/specs", "default": "d"},
           {"key": "empty", "source": "file", "path": "", "default": "d"},
           {"key": "none", "source": "file", "default": "d"},
           {"key": "list", "source": "file", "path": ["x"], "default": "d"}])",
       nullptr, R"({"feature_dir": "specs/001-auth", "spec": "# Spec\nLogin.\n", "gone": "d", "dir": "d"})", {}},
      {"state keys read the whole state, also for a flexible workflow", feature, "tests",
       R"([{"key": "plan", "source": "state"}, {"key": "p", "source": "state", "state_key": "count"},
           {"key": "q", "source": "state", "state_key": "nope", "default": "d"},
           {"key": "r", "source": "state", "state_key": null, "default": "d"}])",
       nullptr,
       R"({"feature_dir": "specs/001-auth", "plan": {"status": "in_progress", "current_stage": "02-design"}, "p": 0, "q": "d", "r": "d"})",
       {}},
      {"a later entry replaces a value in its place", feature, "plan",
       R"([{"key": "state", "source": "cli_arg", "default": "replaced"},
           {"key": "feature_dir", "source": "tool_state", "default": "other"}])",
       nullptr, R"({"feature_dir": "other", "state": "replaced"})", {}},
      {"tool state and unknown sources", none, "plan",
       R"([{"key": "vektan_available", "source": "tool_state"}, {"key": "other", "source": "tool_state", "default": "d"},
           {"key": "x", "source": "CLI_ARG", "default": 1}, {"key": "y", "default": 1}, {"source": "cli_arg", "default": 1},
           {"key": "", "source": "cli_arg", "default": 1}, {"key": 3, "source": "cli_arg", "default": 1}])",
       nullptr, R"({"vektan_available": true, "other": "d"})", {}},
      {"allowed values", none, "plan",
       R"([{"key": "m", "source": "cli_arg", "allowed": ["quick", "full"], "default": "quick"},
           {"key": "n", "source": "cli_arg", "allowed": ["quick", "full"]},
           {"key": "o", "source": "cli_arg", "allowed": ["quick", "full"]},
           {"key": "t", "source": "cli_arg", "allowed": "quick"},
           {"key": "u", "source": "cli_arg", "allowed": []},
           {"key": "v", "source": "cli_arg", "allowed": [1]},
           {"key": "w", "source": "cli_arg", "allowed": ["a"]}])",
       Json::parse(R"({"m": "deep", "n": "deep", "o": "full", "t": "x", "u": "x", "v": true, "w": null})"),
       R"({"m": "quick", "n": "deep", "o": "full", "t": "x", "u": "x", "v": true})",
       {"Dynamic variable 'm' has value 'deep' which is not in allowed values: ['quick', 'full']. Falling back to default.",
        "Dynamic variable 'n' has value 'deep' which is not in allowed values: ['quick', 'full']. Falling back to default."}},
  };
  for (const auto& c : cases) {
    Capture capture;
    // Compared as text so that order counts. In the case of replaced values, feature_dir stays
    // first although the spec names it after state.
    EXPECT_EQ(util::to_json_compact(dynamic(c.feature_dir, c.skill, c.spec, c.cli_args)),
              util::to_json_compact(Json::parse(c.section)))
        << c.name;
    // The lists must be equal, so a case without expected warnings also checks that nothing was
    // logged at that level.
    EXPECT_EQ(capture.messages(Level::Warning), c.warnings) << c.name;
  }
}

// Paths that leave the repository are refused with their warnings; links and FIFOs are not followed out.
TEST_F(DynamicTest, PathsThatLeaveTheRepository) {
  TempDir outside;
  outside.write("secret.txt", "secret");
  fs::create_symlink(outside / "secret.txt", repo / "specs/001-auth/link.txt");
  ASSERT_EQ(::mkfifo((repo / "specs/001-auth/pipe").c_str(), 0600), 0);
  // The NUL is appended as a character, because a string built from a literal containing it would
  // end there. In the spec below it is written as an escape that the JSON parser resolves.
  std::string nul_path = "specs/001-auth/spec.md";
  nul_path += '\0';
  nul_path += "/../../x";

  Capture capture;
  // The first path climbs three folders from specs/001-auth, which is one above the root. The last
  // also contains .. but stays inside, so it is read.
  const Json section = dynamic("specs/001-auth", "plan", R"([
    {"key": "up", "source": "file", "path": "{feature_dir}/../../../secret.txt", "default": "d"},
    {"key": "link", "source": "file", "path": "{feature_dir}/link.txt", "default": "d"},
    {"key": "pipe", "source": "file", "path": "{feature_dir}/pipe", "default": "d"},
    {"key": "abs", "source": "file", "path": "/etc/hostname", "default": "d"},
    {"key": "nul", "source": "file", "path": "{feature_dir}/spec.md\u0000/../../x", "default": "d"},
    {"key": "inside", "source": "file", "path": "{repo_root}/specs/../specs/001-auth/spec.md"}])");
  for (const char* key : {"up", "link", "pipe", "abs", "nul"}) EXPECT_EQ(section[key], "d") << key;
  EXPECT_EQ(section["inside"], "# Spec\nLogin.\n");
  // Five entries are refused with four warnings: the FIFO lies inside the repository and just
  // falls back to its default. The messages show the path after substitution but before resolving.
  EXPECT_EQ(capture.messages(Level::Warning),
            (Strings{"Path traversal blocked: specs/001-auth/../../../secret.txt resolves outside repo root",
                     "Path traversal blocked: specs/001-auth/link.txt resolves outside repo root",
                     "Path traversal blocked: /etc/hostname resolves outside repo root",
                     "Path traversal blocked: " + nul_path + " resolves outside repo root"}));

  // A feature folder outside the root: no state, its files blocked, its documents not listed.
  capture.clear();
  const std::string away = outside.path().string();
  outside.write(".state/state.json", R"({"plan": {"status": "stolen"}})");
  outside.write("notes.md", "");
  // Caches a mode, because load_context asks for the tool state and no fake indexer is in place
  // here.
  repo.write("memory/config.json", R"({"tools": {"vektan": {"mode": "cli"}}})");
  // Without this conventions file nothing would be found and the context would have no guidelines
  // section to look into.
  repo.write("STYLE_GUIDE.md", "Be brief.\n");
  ContextRequest request;
  request.feature_dir = away;
  request.skill = "plan";
  request.dynamic_spec = Json::parse(R"([{"key": "secret", "source": "file", "path": "{feature_dir}/secret.txt",
                                          "default": "d"}, {"key": "st", "source": "state", "default": "s"}])");
  const Json context = loader.load_context(request);
  // The folder is still named as it was requested; what is missing is the state member and the
  // contents of its files.
  EXPECT_EQ(context["dynamic"], Json({{"feature_dir", away}, {"secret", "d"}, {"st", "s"}}));
  EXPECT_EQ(context["guidelines"]["loaded_files"], Json::array());
  // The order shows the sequence of work: state, then the entries, then the guidelines.
  EXPECT_EQ(capture.messages(Level::Warning),
            (Strings{"Path traversal blocked in _load_state: " + away,
                     "Path traversal blocked: " + away + "/secret.txt resolves outside repo root",
                     "Path traversal blocked in _load_guidelines: " + away}));
}

// A state file, or its folder, that links out of the repository is not read.
TEST_F(DynamicTest, StateLinkedOutOfTheRepositoryIsNotRead) {
  TempDir outside;
  outside.write("state.json", R"({"plan": {"status": "stolen"}})");
  outside.write(".state/state.json", R"({"plan": {"status": "stolen"}})");
  const struct {
    const char* link;    // below the feature folder specs/003-x
    fs::path target;
  } cases[] = {
      {".state/state.json", outside / "state.json"},
      {".state", outside / ".state"},
  };
  for (const auto& c : cases) {
    // Starts afresh, because the previous round put a link here. remove_all deletes a link itself
    // and does not follow it, so the outside files survive for the next case.
    fs::remove_all(repo / "specs/003-x");
    fs::create_directories(repo / "specs/003-x/.state");
    // In the second case this removes the empty .state folder, which the link then replaces. In
    // the first there is nothing to remove yet.
    fs::remove(repo / "specs/003-x" / c.link);
    fs::create_symlink(c.target, repo / "specs/003-x" / c.link);
    Capture capture;
    EXPECT_EQ(dynamic("specs/003-x", "plan", R"([{"key": "s", "source": "state", "default": "d"}])"),
              Json::parse(R"({"feature_dir": "specs/003-x", "s": "d"})"))
        << c.link;
    // The same path is named whether the file or its folder is the link, since the check applies
    // to where the state file ends up.
    EXPECT_EQ(capture.messages(Level::Warning),
              Strings{"Path traversal blocked in _load_state: specs/003-x/.state/state.json"})
        << c.link;
  }
}

// ---- load_context --------------------------------------------------------------

constexpr const char* FRAGMENT = R"(---
title: Design
context:
  static:
    workflow: plan
    phases: [design, build]
  dynamic:
    - key: mode
      source: cli_arg
      default: quick
      allowed: [quick, full]
    - key: color
      source: cli_arg
      allowed: [red, green]
    - key: depth
      source: cli_arg
      default: 5
    - key: nothing
      source: cli_arg
    - key: spec
      source: file
      path: "{feature_dir}/spec.md"
    - key: outside
      source: file
      path: "{repo_root}/../secret.txt"
      default: blocked
    - key: progress
      source: state
      state_key: plan
    - key: reviewed
      source: state
      default: not yet
    - key: vektan_available
      source: tool_state
    - source: cli_arg
  computed:
    - key: ignored
---
Design the feature.
)";

// A repository with a cached indexer mode, a feature with its state, guidelines and conventions.
void write_repository(const TempDir& repo) {
  // The mode is already cached, so tests using this repository run without a fake indexer. The
  // profile set here selects the override file below.
  repo.write("memory/config.json", R"({"project": {"guidelineProfile": "personal"},
 "tools": {"vektan": {"mode": "mcp", "detected_at": "2026-01-02T03:04:05+00:00"}}})");
  repo.write("memory/constitution.md", "# Constitution\n");
  repo.write(".guidelines/base/python-base.md", "");
  repo.write(".guidelines/base/nodejs-base.md", "");
  // There is an override for python but none for nodejs, so the guideline list has a base file
  // without a partner.
  repo.write(".guidelines/profiles/personal/python-overrides.md", "");
  repo.write("pyproject.toml", "[tool.black]\nline-length = 100\n");
  // The dependencies make this a Node.js project, while prettier supplies the tool settings to be
  // summarized.
  repo.write("package.json", R"({"dependencies": {"left-pad": "1"}, "prettier": {"semi": false}})");
  repo.write("CONTRIBUTING.md", "Be kind.\n");
  repo.write("specs/001-auth/spec.md", "# Spec\r\nLogin.\r\n");
  repo.write("specs/001-auth/.state/state.json", R"({"schema_version": "1.0", "feature": {"short_name": "auth"},
 "plan": {"status": "in_progress", "current_stage": "02-design"}, "specify": {"status": "completed"}})");
}

TEST(LoadContext, FullFragmentGolden) {
  TempDir repo;
  write_repository(repo);
  // The feature folder in the request is relative, so the working folder has to be the repository.
  CwdGuard cwd(repo.path());
  const assets::ParsedHeadblock fragment = assets::parse_headblock(FRAGMENT);
  ContextRequest request;
  request.feature_dir = "specs/001-auth";
  request.skill = "plan";
  request.user_input = Json{{"input", "add login"}};
  // Static and dynamic are handed over separately. The fragment's computed list is not, and the
  // computed section of the result comes from the request and the root.
  request.static_context = fragment.context["static"];
  request.dynamic_spec = fragment.context["dynamic"];
  // Both values are outside their allowed lists. Mode has a default and becomes quick; color has
  // none and stays blue.
  request.cli_args = Json{{"mode", "deep"}, {"color", "blue"}};

  Capture capture;
  ContextLoader loader(repo.path());
  const Json context = loader.load_context(request);
  // The dynamic members follow the fragment's order after feature_dir and state. The entry called
  // nothing and the one without a key leave no trace, and reviewed shows its default because the
  // state has no such member. In the guidelines a stack's base file is followed by its override
  // before the next stack begins.
  EXPECT_EQ(rooted(util::to_json(context), repo.path()), R"({
  "static": {
    "workflow": "plan",
    "phases": [
      "design",
      "build"
    ]
  },
  "dynamic": {
    "feature_dir": "specs/001-auth",
    "state": {
      "schema_version": "1.0",
      "feature": {
        "short_name": "auth"
      },
      "plan": {
        "status": "in_progress",
        "current_stage": "02-design"
      },
      "specify": {
        "status": "completed"
      }
    },
    "mode": "quick",
    "color": "blue",
    "depth": 5,
    "spec": "# Spec\nLogin.\n",
    "outside": "blocked",
    "progress": {
      "status": "in_progress",
      "current_stage": "02-design"
    },
    "reviewed": "not yet",
    "vektan_available": true
  },
  "computed": {
    "repo_root": "<root>",
    "skill": "plan",
    "feature_dir": "specs/001-auth"
  },
  "user_provided": {
    "input": "add login"
  },
  "tool_state": {
    "vektan_mode": "mcp",
    "vektan_available": true
  },
  "guidelines": {
    "profile": "personal",
    "detected_stacks": [
      "python",
      "nodejs"
    ],
    "loaded_files": [
      "<root>/memory/constitution.md",
      "<root>/specs/001-auth/spec.md",
      "<root>/.guidelines/base/python-base.md",
      "<root>/.guidelines/profiles/personal/python-overrides.md",
      "<root>/.guidelines/base/nodejs-base.md"
    ],
    "repo_guidelines": {
      "CONTRIBUTING.md": "Be kind.\n",
      "pyproject.toml": "# Python Tool Configurations (pyproject.toml)\n\n[tool.black]\n  line-length: 100",
      "package.json": "# Node.js Tool Configurations (package.json)\n\n[prettier]\n  semi: False"
    }
  }
})");
  // Three warnings in the order of the entries. The last shows the path with the root filled in
  // and its .. not yet resolved.
  EXPECT_EQ(capture.messages(Level::Warning),
            (Strings{"Dynamic variable 'mode' has value 'deep' which is not in allowed values: ['quick', 'full']. "
                     "Falling back to default.",
                     "Dynamic variable 'color' has value 'blue' which is not in allowed values: ['red', 'green']. "
                     "Falling back to default.",
                     "Path traversal blocked: " + repo.path().string() + "/../secret.txt resolves outside repo root"}));
}

TEST(LoadContext, EachFileReadOnce) {
  TempDir repo;
  write_repository(repo);
  CwdGuard cwd(repo.path());
  ContextRequest request;
  request.feature_dir = "specs/001-auth";
  request.skill = "plan";
  // Entries a and b name the same file, once through the placeholder and once directly, and c asks
  // for the state that the section holds anyway.
  request.dynamic_spec = Json::parse(R"([{"key": "a", "source": "file", "path": "{feature_dir}/spec.md"},
                                          {"key": "b", "source": "file", "path": "specs/001-auth/spec.md"},
                                          {"key": "c", "source": "state"}])");
  util::FileReads reads;
  ContextLoader loader(repo.path());
  loader.load_context(request, reads);
  Strings read = reads.disk_reads();
  for (auto& p : read) p = rooted(p, repo.path());
  // Each path appears once, in the order of the first read. The configuration serves both mode and
  // profile, and package.json both the stack and its tool settings. The constitution and base
  // files are missing because the guidelines list their paths without loading their text.
  EXPECT_EQ(read, (Strings{"<root>/memory/config.json", "<root>/specs/001-auth/.state/state.json",
                           "<root>/specs/001-auth/spec.md", "<root>/package.json",
                           "<root>/CONTRIBUTING.md", "<root>/pyproject.toml"}));
}

TEST(LoadContext, NoArguments) {
  TempDir repo;
  repo.write("memory/config.json", R"({"tools": {"vektan": {"mode": "none"}}})");
  ContextLoader loader(repo.path());
  // Without a feature folder the computed member is still there as null, while skill and
  // guidelines are left out.
  EXPECT_EQ(rooted(util::to_json_compact(loader.load_context()), repo.path()),
            R"({"static": {}, "dynamic": {}, "computed": {"repo_root": "<root>", "feature_dir": null}, )"
            R"("user_provided": {}, "tool_state": {"vektan_mode": "none", "vektan_available": false}})");
  // Empty texts are not quite the same as absent values: an empty skill is left out of computed,
  // but an empty feature folder is kept as it is.
  ContextRequest empty;
  empty.feature_dir = "";
  empty.skill = "";
  empty.static_context = Json::object();
  empty.user_input = Json::object();
  EXPECT_EQ(rooted(util::to_json_compact(loader.load_context(empty)["computed"]), repo.path()),
            R"({"repo_root": "<root>", "feature_dir": ""})");
}

// The first load of a repository probes the indexer, caches the mode and reads the profile from the new file.
TEST(LoadContext, ProbesOnceThenReadsTheCache) {
  TempDir repo;
  repo.write("memory/config.json", R"({"guidelines": {"profile": "corporate"}})");
  repo.write("memory/constitution.md", "");
  util::FixedClock clock(fixed_time());
  FakeVektanProgram program(ready_scenario());
  util::FileReads reads;
  const Json first = ContextLoader(repo.path()).load_context({}, reads);
  EXPECT_EQ(first["tool_state"], Json::parse(R"({"vektan_mode": "cli", "vektan_available": true})"));
  EXPECT_EQ(first["guidelines"]["profile"], "corporate");
  // The mode is written between the two reads, so the text remembered from the first is out of
  // date. Using it for the profile would give a count of 1.
  EXPECT_EQ(std::count(reads.disk_reads().begin(), reads.disk_reads().end(), (repo / "memory/config.json").string()),
            2);
  const Json second = ContextLoader(repo.path()).load_context();
  EXPECT_EQ(second["tool_state"], first["tool_state"]);
  // The count is still 1 after the second load, which took its mode from the file.
  EXPECT_EQ(program.calls().size(), 1u);
}

TEST(ContextLoaderRoot, DetectedFromTheWorkingFolder) {
  TempDir repo;
  // Here .git is a file, as in linked work trees and submodules. A search that accepts folders
  // alone would miss this root.
  repo.write(".git", "gitdir: elsewhere\n");
  fs::create_directories(repo / "a/b");
  // Two levels below the root, so the search has to climb further than the parent folder.
  CwdGuard cwd(repo / "a/b");
  EXPECT_EQ(ContextLoader().repo_root(), repo.path());
  // A given root is kept exactly as passed: it is neither made absolute nor required to exist.
  EXPECT_EQ(ContextLoader(fs::path("rel")).repo_root(), fs::path("rel"));
}

}  // namespace
}  // namespace quenz_brolt::core::context
