/*
 * Checks two surveys made from a scan manifest: the tech stack and the structure map. manifest_of
 * builds manifests by hand, so a path can be listed without a file behind it. detect_tech_stack
 * matches the listed paths against indicator rules and reads a listed package.json or
 * requirements.txt under the given folder to find frameworks, so only the framework tests depend
 * on file content. generate_file_structure gets the manifest alone and works from the paths.
 */
#include "commands/project/project.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::commands::project {
namespace {

using testing::TempDir;
using util::Json;

// Gives each path a size of 1 and no other field. An empty vector still yields a "files" key, with
// an empty list.
Json manifest_of(const std::vector<std::string>& paths) {
  Json files = Json::array();
  for (const std::string& p : paths) files.push_back(Json{{"path", p}, {"size_bytes", 1}});
  return Json{{"files", files}};
}

// --- Tech stack ----------------------------------------------------------------

TEST(TechStack, EmptyDocumentForNoFiles) {
  const char* empty =
      R"({"schema_version": "1.0", "languages": [], "frameworks": {"backend": [], "frontend": []}, "build_tools": [], "databases": [], "indicators_found": []})";
  TempDir dir;
  // A manifest without "files", one with an empty list and one where "files" is a string must all
  // give the same document instead of an exception.
  EXPECT_EQ(util::to_json_compact(detect_tech_stack(Json::object(), dir.path())), empty);
  EXPECT_EQ(util::to_json_compact(detect_tech_stack(manifest_of({}), dir.path())), empty);
  EXPECT_EQ(util::to_json_compact(detect_tech_stack(Json{{"files", "not a list"}}, dir.path())), empty);
}

// The rules compare the end of a path, letter case kept: src/mypackage.json passes as
// package.json, while gemfile and Cargo.toml.bak match nothing. The reported file is the rule's
// own name, not the path found, so setup.py shows up as requirements.txt and App.sln as *.csproj.
TEST(TechStack, IndicatorRulesBySuffix) {
  struct Case {
    std::vector<std::string> paths;
    const char* languages;
    const char* build_tools;
    const char* indicators;  // file/type pairs
  };
  // Output follows the order of the rules, not of the manifest: go.mod, Cargo.toml, Gemfile and
  // package.json come back as javascript, ruby, go, rust. A rule met several times is reported
  // once, as with the three Cargo.toml paths.
  const Case cases[] = {
      {{"pom.xml", "build.gradle"},
       R"(["java"])",
       R"(["maven", "gradle"])",
       "pom.xml/java-maven build.gradle/java-gradle"},
      {{"app/build.gradle.kts"}, R"(["java"])", R"(["gradle"])", "build.gradle/java-gradle"},
      {{"setup.py"}, R"(["python"])", "[]", "requirements.txt/python"},
      {{"pyproject.toml"}, R"(["python"])", "[]", "requirements.txt/python"},
      {{"App.sln"}, R"(["csharp"])", R"(["dotnet"])", "*.csproj/dotnet"},
      {{"src/Api/Api.csproj"}, R"(["csharp"])", R"(["dotnet"])", "*.csproj/dotnet"},
      {{"src/mypackage.json"}, R"(["javascript"])", "[]", "package.json/nodejs"},
      {{"app/notGemfile"}, R"(["ruby"])", "[]", "Gemfile/ruby"},
      {{"gemfile", "Cargo.toml.bak", "go.sum"}, "[]", "[]", ""},
      {{"svc/go.mod", "Cargo.toml", "Gemfile", "package.json"},
       R"(["javascript", "ruby", "go", "rust"])",
       "[]",
       "package.json/nodejs Gemfile/ruby go.mod/golang Cargo.toml/rust"},
      {{"Cargo.toml", "Cargo.toml", "crates/a/Cargo.toml"}, R"(["rust"])", "[]", "Cargo.toml/rust"},
  };
  // The folder stays empty for all cases, so languages and indicators come from the paths alone
  // and a listed file that does not exist is no error.
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paths.front());
    const Json doc = detect_tech_stack(manifest_of(c.paths), dir.path());
    EXPECT_EQ(util::to_json_compact(doc["languages"]), c.languages);
    EXPECT_EQ(util::to_json_compact(doc["build_tools"]), c.build_tools);
    std::string indicators;
    for (const Json& i : doc["indicators_found"]) {
      indicators += (indicators.empty() ? "" : " ") + i["file"].get<std::string>() + "/" + i["type"].get<std::string>();
      EXPECT_EQ(i["confidence"], "high");
      // rfind with start 0 can match only at the beginning, so this tests that "file" is the first
      // key of each indicator.
      EXPECT_EQ(util::to_json_compact(i).rfind(R"({"file": )", 0), 0u);
    }
    EXPECT_EQ(indicators, c.indicators);
    EXPECT_EQ(doc["databases"], Json::array());
  }
}

// Framework names are looked for in the text. In package.json the name must stand in double
// quotes, so a script value "next" counts but a description mentioning react does not; in
// requirements.txt a substring is enough after lower-casing, so flask-cors counts as flask. Only
// the first listed file of each kind is tried: if it is missing, a later one is not used instead.
TEST(TechStack, FrameworksFromTheFirstPackageAndRequirementsFiles) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // written to disk
    std::vector<std::string> listed;                         // manifest order
    const char* frameworks;
  };
  const Case cases[] = {
      {"react, express and next",
       {{"package.json", R"({"dependencies": {"react": "18", "express": "4", "next": "14"}})"}},
       {"package.json"},
       R"({"backend": ["express"], "frontend": ["react", "nextjs"]})"},
      {"unquoted words do not count",
       {{"package.json", R"({"description": "a react app with express"})"}},
       {"package.json"},
       R"({"backend": [], "frontend": []})"},
      {"next as a script value",
       {{"package.json", R"({"scripts": {"dev": "next"}})"}},
       {"package.json"},
       R"({"backend": [], "frontend": ["nextjs"]})"},
      {"only the first package.json is read",
       {{"web/package.json", R"({"dependencies": {"express": "4"}})"}, {"package.json", R"({"react": 1})"}},
       {"web/package.json", "package.json"},
       R"({"backend": ["express"], "frontend": []})"},
      {"the first package.json is missing on disk",
       {{"package.json", R"({"react": 1})"}},
       {"web/package.json", "package.json"},
       R"({"backend": [], "frontend": []})"},
      {"requirements after lower-casing",
       {{"requirements.txt", "Django==4.2\nflask-cors\n"}},
       {"requirements.txt"},
       R"({"backend": ["django", "flask"], "frontend": []})"},
      {"only the first requirements.txt",
       {{"a/requirements.txt", "requests\n"}, {"b/requirements.txt", "flask\n"}},
       {"a/requirements.txt", "b/requirements.txt"},
       R"({"backend": [], "frontend": []})"},
      {"python without requirements.txt scans nothing",
       {{"pyproject.toml", "flask django"}},
       {"pyproject.toml"},
       R"({"backend": [], "frontend": []})"},
      {"a folder named package.json",
       {{"package.json/inner", R"({"react": 1})"}},
       {"package.json"},
       R"({"backend": [], "frontend": []})"},
      {"bytes that are not UTF-8",
       {{"requirements.txt", "\xff\xfe Flask\n"}},
       {"requirements.txt"},
       R"({"backend": ["flask"], "frontend": []})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case. Otherwise the web/package.json written by one case would still
    // be there for the next, which needs it to be missing.
    TempDir dir;
    for (const auto& [path, content] : c.files) dir.write(path, content);
    const Json doc = detect_tech_stack(manifest_of(c.listed), dir.path());
    EXPECT_EQ(util::to_json_compact(doc["frameworks"]), c.frameworks);
  }
}

// A path that leaves the project, by ".." or through a link, still counts by its name, hence
// javascript, but its content is not used, hence no react.
TEST(TechStack, IndicatorFilesOutsideTheProjectAreNotRead) {
  TempDir dir;
  dir.write("outside/package.json", R"({"react": 1})");
  // Creates the project folder, which must exist before a link can be made in it.
  dir.write("project/keep.txt", "");
  fs::create_symlink(dir / "outside/package.json", dir / "project/linked-package.json");
  for (const char* listed : {"../outside/package.json", "linked-package.json"}) {
    SCOPED_TRACE(listed);
    const Json doc = detect_tech_stack(manifest_of({listed}), dir / "project");
    EXPECT_EQ(util::to_json_compact(doc["languages"]), R"(["javascript"])");
    EXPECT_EQ(util::to_json_compact(doc["frameworks"]), R"({"backend": [], "frontend": []})");
  }
  // Inside the project a link is followed.
  dir.write("project/real.json", R"({"react": 1})");
  fs::create_symlink("real.json", dir / "project/package.json");
  EXPECT_EQ(util::to_json_compact(detect_tech_stack(manifest_of({"package.json"}), dir / "project")["frameworks"]),
            R"({"backend": [], "frontend": ["react"]})");
}

// --- Structure map -------------------------------------------------------------

TEST(StructureMap, EmptyManifestGolden) {
  const char* expected = R"({
  "schema_version": "1.0",
  "total_files": 0,
  "categories": {
    "controllers": 0,
    "services": 0,
    "models": 0,
    "repositories": 0,
    "configs": 0,
    "security": 0,
    "middleware": 0,
    "utils": 0,
    "tests": 0,
    "docs": 0
  },
  "entry_points": [],
  "analysis_priority": {
    "critical": [
      "configs",
      "security",
      "entry_points"
    ],
    "high": [
      "controllers",
      "services",
      "models",
      "repositories"
    ],
    "medium": [
      "middleware",
      "utils"
    ],
    "low": [
      "tests",
      "docs"
    ]
  }
})";
  EXPECT_EQ(util::to_json(generate_file_structure(Json::object())), expected);
  EXPECT_EQ(util::to_json(generate_file_structure(manifest_of({}))), expected);
}

// Patterns are found inside words and whatever the case, so spelling alone can put a path in a
// category: envelope.py raises configs, latest.txt raises tests. One path may raise several
// counters and be an entry point as well, as routes/app.py raises controllers.
TEST(StructureMap, CategoriesAndEntryPointsOfAPath) {
  struct Case {
    const char* path;
    const char* categories;  // the counters it raises, in counter order
    bool entry_point;
  };
  const Case cases[] = {
      {"src/UserController.ts", "controllers", false},
      {"src/data/UserRepository.ts", "repositories", false},
      {"config/environment.yml", "configs", false},
      {"src/auth/service_test.py", "services security tests", false},
      {"src/envelope.py", "configs", false},
      {"metadata.json", "repositories", false},
      {"prospect.txt", "tests", false},
      {"latest.txt", "tests", false},
      {"reporting/summary.md", "repositories docs", false},
      {"restart.sh", "", true},
      {"README.txt", "docs", false},
      {"LICENSE", "docs", false},
      {"notes.md", "docs", false},
      {"notes.md.bak", "", false},
      {"src/Main.kt", "", true},
      {"mainly.py", "", false},
      {"api/middleware/cors.js", "middleware", false},
      {"lib/Shared/StringUtil.cs", "utils", false},
      {"web/index.html", "", true},
      {"Server.go", "", true},
      {"src/Application.java", "", true},
      {"routes/app.py", "controllers", true},
      {"__tests__/oauth.spec.js", "security tests", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Json map = generate_file_structure(manifest_of({c.path}));
    std::string raised;
    // Walks the counters in document order, so src/auth/service_test.py gives services before
    // security although auth comes first in the path.
    for (const auto& [name, count] : map["categories"].items()) {
      EXPECT_LE(count.get<int>(), 1);
      if (count.get<int>() == 1) raised += (raised.empty() ? "" : " ") + name;
    }
    EXPECT_EQ(raised, c.categories);
    EXPECT_EQ(map["entry_points"], c.entry_point ? Json::array({c.path}) : Json::array());
  }
}

// The manifest holds 12 + 1 + 1 = 14 entries, 13 of them entry points. The list stops at ten in
// manifest order, so svc9 is the last one kept while total_files still counts everything.
TEST(StructureMap, FirstTenEntryPointsAndEveryEntryCounted) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) paths.push_back("svc" + std::to_string(i) + "/main.go");
  paths.push_back("svc0/main.go");  // duplicates count too
  paths.push_back("docs/README.md");
  const Json map = generate_file_structure(manifest_of(paths));
  EXPECT_EQ(map["total_files"], 14);
  ASSERT_EQ(map["entry_points"].size(), 10u);
  EXPECT_EQ(map["entry_points"][0], "svc0/main.go");
  EXPECT_EQ(map["entry_points"][9], "svc9/main.go");
  EXPECT_EQ(map["categories"]["docs"], 1);
  EXPECT_EQ(map["categories"]["services"], 0);
}

}  // namespace
}  // namespace quenz_brolt::commands::project
