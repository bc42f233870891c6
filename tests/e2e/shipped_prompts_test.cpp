// The shipped prompts through the built program, in temporary repositories:
// the constitution's boxes and its completion.
#include "support/support.hpp"
#include "util/files.hpp"
#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenz_brolt {
namespace {

using testing::GitRepo;
using testing::RunResult;
namespace fs = std::filesystem;

const fs::path ASSETS = fs::path(QB_SOURCE_DIR) / "assets";

RunResult run(const GitRepo& repo, const std::vector<std::string>& args) {
  testing::RunOptions options;
  options.cwd = repo.path();
  options.env = testing::git_env(repo.home());
  options.env.emplace_back("NO_COLOR", "1");
  return testing::run_program(args, options);
}

// One line of a 68-column box.
std::string box_line(const std::string& text) {
  return "| " + text + std::string(text.size() < 64 ? 64 - text.size() : 0, ' ') + " |";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

struct ConstitutionCase {
  std::vector<std::string> args;
  const char* title;
  const char* next;
};

TEST(ShippedConstitution, EachStagePrintsOneCompleteBox) {
  const std::string border = "+" + std::string(66, '-') + "+";
  const ConstitutionCase cases[] = {
      {{"constitution", "--stage=1"},
       "STAGE: 1/3 - Constitution - Agents Guide",
       "NEXT: quenz-brolt constitution --stage=2 --defaults  # or --principles='...'"},
      {{"constitution", "--stage=2", "--principles", "Tests MUST run offline"},
       "STAGE: 2/3 - Constitution - Principles",
       "NEXT: quenz-brolt constitution --stage=3"},
      {{"constitution", "--stage=3"},
       "STAGE: 3/3 - Constitution - Generate",
       "NEXT: Workflow complete - Run /quenz-brolt.specify next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const GitRepo repo;
    const RunResult r = run(repo, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const auto lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), border);
    EXPECT_EQ(lines[1], box_line(c.title));
    EXPECT_EQ(lines[lines.size() - 2], box_line(c.next));
    EXPECT_EQ(lines.back(), border);
    EXPECT_EQ(r.out.find("{{"), std::string::npos) << r.out;
    EXPECT_FALSE(repo.dir().exists("memory/constitution.md"));
  }
}

TEST(ShippedConstitution, PrinciplesGivenAtStageTwoAreShownWithTheirSource) {
  const GitRepo repo;
  const RunResult given = run(repo, {"constitution", "--stage=2", "--principles", "Tests MUST run offline"});
  EXPECT_NE(given.out.find(box_line("- Source of the principles: User input (CLI)")), std::string::npos) << given.out;
  EXPECT_NE(given.out.find(box_line("Tests MUST run offline")), std::string::npos);
  const RunResult defaults = run(repo, {"constitution", "--stage=2", "--defaults"});
  EXPECT_NE(defaults.out.find(box_line("- Source of the principles: Defaults (--defaults flag)")), std::string::npos);
  EXPECT_NE(defaults.out.find("Zero Warnings: MUST resolve all build errors"), std::string::npos);
}

// Stage 3 writes the template with every bracketed upper-case placeholder
// replaced and the guidance comments removed; that is all the completeness
// check asks. The template as shipped is not complete.
TEST(ShippedConstitution, TheTemplateFilledAsStageThreeSaysIsComplete) {
  const std::string tpl = util::read_file(ASSETS / "templates" / "constitution-template.md").value();
  const GitRepo repo;
  repo.write("memory/constitution.md", tpl);
  EXPECT_NE(run(repo, {"constitution", "--stage=1"}).out.find("STAGE: 1/3"), std::string::npos);

  const util::Regex comment(R"(<!--.*?-->\n?)", util::Regex::DOTALL);
  const util::Regex placeholder(R"(\[[A-Z][A-Z0-9_]+\])");
  const std::string filled = placeholder.sub(comment.sub(tpl, ""), "filled in");
  repo.write("memory/constitution.md", filled);
  const RunResult r = run(repo, {"constitution", "--stage=1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Constitution already complete: " + (repo.path() / "memory/constitution.md").string() +
                       " (edit it to change the principles)\n");
}

}  // namespace
}  // namespace quenz_brolt
