/*
 * Checks how prompt fragments and templates are looked up by name and how the markers in prompt
 * text are filled in. The Prompts fixture points the asset lookup at the test data folder while a
 * test runs; the PromptsTree tests build their own asset trees in a temporary folder, with a
 * symlink or raw line ends in them. Looking up a fragment or template reports a malformed name and
 * an absent file alike, as NotFoundError. Rendering is lenient instead: an unknown variable or an
 * include that cannot be resolved stays in the output as written.
 */
#include "core/assets/prompts.hpp"
#include "util/paths.hpp"

#include "core/assets/templates.hpp"
#include "support/support.hpp"
#include "util/errors.hpp"
#include "util/log.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quenz_brolt::core::assets {
namespace {

using testing::TempDir;

const fs::path FIXTURE = fs::path(QB_TEST_DATA_DIR) / "assets";

class Prompts : public ::testing::Test {
 protected:
  // Held as a member so that the override lasts as long as the test object and ends with it;
  // lookups by the next test do not see it.
  ScopedAssetsBase assets{FIXTURE};
};

// Plain TEST, not TEST_F: these are checks on strings alone and need no asset folder.
TEST(SafeNames, Rule) {
  for (const char* ok : {"specify", "analyze-project", "01b-input-collection", "spec-template.md", "a_b", "0"}) {
    EXPECT_TRUE(util::is_safe_name(ok)) << ok;
  }
  for (const char* bad : {"", "Specify", "-x", ".hidden", "_x", "a..b", "a/b", "../x", "a b", "a\\b", "ä"}) {
    EXPECT_FALSE(util::is_safe_name(bad)) << bad;
  }
  // An id is two digits, optional lower-case letters or digits, a dash and a name.
  // "06a1-functional-spec-legacy-part1" fits; "01--x" does not, because the name may not begin
  // with a dash.
  for (const char* id : {"01-intro", "01b-input-collection", "06a1-functional-spec-legacy-part1", "16-summary"}) {
    EXPECT_TRUE(detail::is_fragment_id(id)) << id;
  }
  for (const char* id : {"01", "1-intro", "01-", "01b", "ab-intro", "01--x", "readme"}) {
    EXPECT_FALSE(detail::is_fragment_id(id)) << id;
  }
  // Both parts must pass: the workflow as a name, and the file name as a fragment id plus a
  // lower-case ".md". "01-intro.md" under "Specify" therefore fails although the file name is
  // good.
  struct File {
    const char* workflow;
    const char* name;
    bool fragment;
  } files[] = {
      {"specify", "01-intro.md", true}, {"specify", "01b-x.md", true},  {"specify", "4-gen.md", false},
      {"specify", "README.md", false},  {"specify", "01-intro", false}, {"specify", "01-intro.MD", false},
      {"Specify", "01-intro.md", false}, {"a/b", "01-intro.md", false}, {"", "01-intro.md", false},
      {"specify", ".md", false},
  };
  for (const auto& f : files) {
    EXPECT_EQ(is_fragment_file(f.workflow, f.name), f.fragment) << f.workflow << "/" << f.name;
  }
}

TEST_F(Prompts, StageOrderFromFileNames) {
  // The expected order matches byte order of the names: '-' (0x2D) comes before 'b' (0x62), so
  // "01-intro" precedes "01b-details".
  const std::vector<std::string> demo{"01-intro", "01b-details", "02-finish"};
  EXPECT_EQ(get_stage_order("demo"), demo);  // README.md is no fragment
  EXPECT_EQ(list_fragments("demo"), demo);
  EXPECT_TRUE(get_stage_order("empty").empty());
  EXPECT_TRUE(list_fragments("empty").empty());
  // The two functions differ here: for an unknown or malformed workflow get_stage_order returns an
  // empty list, while list_fragments throws. For the existing but empty folder above both return
  // an empty list.
  for (const char* workflow : {"missing", "../assets/prompts/demo", "Demo", ""}) {
    SCOPED_TRACE(workflow);
    EXPECT_TRUE(get_stage_order(workflow).empty());
    EXPECT_THROW(list_fragments(workflow), util::NotFoundError);
  }
}

// Being the last stage is a normal result, nullopt, whereas an id that matches no fragment throws.
// Callers can thus tell the end of a workflow from a wrong id.
TEST_F(Prompts, NextStage) {
  struct Case {
    const char* id;
    std::optional<std::string> next;
  } cases[] = {
      {"01-intro", "01b-details"},
      {"01b-details", "02-finish"},
      {"02-finish", std::nullopt},
      {"01", "01b-details"},  // a bare stage number selects its fragment
      {"02", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(get_next_stage("demo", c.id), c.next);
  }
  // "01b" fails although 01b-details exists: the short form works for bare digits only, not for
  // digits with a letter.
  for (const char* id : {"03", "01b", "intro", "../01-intro"}) {
    EXPECT_THROW(get_next_stage("demo", id), util::NotFoundError) << id;
  }
  EXPECT_THROW(get_next_stage("missing", "01"), util::NotFoundError);
}

TEST_F(Prompts, FragmentText) {
  const std::string intro = get_prompt_fragment("demo", "01-intro");
  // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
  // text starts with this prefix.
  EXPECT_EQ(intro.rfind("---\nstage: 1\n", 0), 0u);  // front matter included
  EXPECT_EQ(get_prompt_fragment("demo", "01"), intro);
  // The number comes from the file name, not from the front matter: "02" selects 02-finish, whose
  // own stage field says 3.
  EXPECT_EQ(get_prompt_fragment("demo", "02").rfind("---\nstage: 3\n", 0), 0u);
  EXPECT_EQ(get_prompt_fragment("demo", "01b-details"), R"(# Details

Feature folder: {{feature_dir}}

{{include:partials/checklist.md}}
)");
}

// Some ids would reach an existing file if they were simply joined to the prompts folder:
// "../demo/01-intro" and the workflow ".." both lead back to demo/01-intro. They must be refused
// for their form, not for a missing file.
TEST_F(Prompts, FragmentNotFound) {
  struct Case {
    const char* workflow;
    const char* id;
  } cases[] = {
      {"demo", "03"},
      {"demo", "01b"},             // not a bare number, no file of that name
      {"demo", "01-intro.md"},     // ids carry no extension
      {"demo", "01-INTRO"},
      {"demo", "../demo/01-intro"},
      {"demo", ""},
      {"Demo", "01-intro"},
      {"missing", "01"},
      {"..", "prompts/demo/01-intro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.workflow) + "/" + c.id);
    EXPECT_THROW(get_prompt_fragment(c.workflow, c.id), util::NotFoundError);
  }
  try {
    get_prompt_fragment("demo", "03");
    FAIL();
  } catch (const util::NotFoundError& e) {
    // The message repeats the workflow and the id as the caller gave them, here the short form
    // "03".
    EXPECT_STREQ(e.what(), "Prompt fragment not found: demo/03");
  }
}

TEST_F(Prompts, Templates) {
  EXPECT_EQ(load_template("spec-template.md"), "# Specification: [FEATURE_NAME]\n\n## Summary\n\n{{summary}}\n");
  // partials/footer.md does exist, and RenderIncludes expands it; load_template refuses it because
  // it takes plain file names without folders.
  for (const char* name : {"missing-template.md", "partials/footer.md", "../prompts/demo/01-intro.md",
                           "Spec-template.md", "", "partials"}) {
    EXPECT_THROW(load_template(name), util::NotFoundError) << name;
  }
}

TEST_F(Prompts, RenderVariables) {
  // The JSON library reads a braced list as an object only if each element is a pair starting with
  // a string. The outer list qualifies; {1, "a"} starts with a number and so becomes an array.
  const Json vars = {{"name", "Ada"},     {"stage", 2},   {"ratio", 0.5},          {"on", true},
                     {"none", nullptr},   {"list", {1, "a"}}, {"NAME", "upper"}, {"other", "{{name}}"},
                     {"inc", "{{include:partials/footer.md}}"}, {"folder", "a b'$(touch PWNED)'c"},
                     {"empty", ""}};
  // Values appear in Python's display form, such as True, None and [1, 'a']. In the shell form a
  // single quote inside a value becomes '"'"': close the quoted part, add a double-quoted quote,
  // open again. A plain word such as Ada stays bare, while an empty value becomes '' so that it
  // still counts as an argument.
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"Hi {{name}} at {{stage}}", "Hi Ada at 2"},
      {"{{ratio}} {{on}} {{none}} {{list}}", "0.5 True None [1, 'a']"},
      {"{{NAME}}/{{name}}", "upper/Ada"},
      {"{{missing}} and {{name}}", "{{missing}} and Ada"},  // no value: left as written
      {"{{ name }} {{na-me}} {{}} {name}", "{{ name }} {{na-me}} {{}} {name}"},
      {"{{{name}}}", "{Ada}"},
      {"{{name}", "{{name}"},
      {"{{other}} {{inc}}", "{{name}} {{include:partials/footer.md}}"},  // values are never scanned
      {"", ""},
      // The shell form: one word the shell cannot split or run.
      {"--path {{name|shell}} --stage={{stage|shell}}", "--path Ada --stage=2"},
      {"rm {{folder|shell}}/x", R"(rm 'a b'"'"'$(touch PWNED)'"'"'c'/x)"},
      {"{{empty|shell}} {{none|shell}} {{list|shell}}", R"('' None '[1, '"'"'a'"'"']')"},
      {"{{missing|shell}} {{name|Shell}} {{name|shell }} {{name|}}", "{{missing|shell}} {{name|Shell}} {{name|shell }} {{name|}}"},
      {"{{other|shell}}", "'{{name}}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render_prompt(c.text, vars), c.out);
  }
  // An array has no named values, so it behaves like an object without the name: the marker stays
  // and nothing is thrown.
  EXPECT_EQ(render_prompt("{{name}}", Json::array()), "{{name}}");
}

TEST_F(Prompts, RenderConditions) {
  const Json vars = {{"on", true}, {"off", false}, {"zero", 0}, {"text", "x"}, {"empty", ""}, {"name", "Ada"}};
  // False, 0, an empty string and a missing name drop the block. In the second case the four
  // blocks vanish but the blanks around them stay: one after "a" and three between the blocks make
  // the four in "a    b".
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {"a {{if:on}}kept {{name}} {{/if}}b", "a kept Ada b"},
      {"a {{if:off}}gone{{/if}} {{if:zero}}gone{{/if}} {{if:empty}}gone{{/if}} {{if:missing}}gone{{/if}}b",
       "a    b"},
      {"{{if:text}}x{{/if}}", "x"},
      // A line end right after a marker goes with it.
      {"## Title\n{{if:on}}\nline\n{{/if}}\nafter\n", "## Title\nline\nafter\n"},
      {"## Title\n{{if:off}}\nline\n{{/if}}\nafter\n", "## Title\nafter\n"},
      // No nesting: the first close ends the block.
      {"{{if:off}}a{{if:on}}b{{/if}}c{{/if}}", "c{{/if}}"},
      // Not a block: stays as written.
      {"{{if:on}}open {{/if}", "{{if:on}}open {{/if}"},
      {"{{if:}}x{{/if}} {{if: on}}y{{/if}} {{/if}}", "{{if:}}x{{/if}} {{if: on}}y{{/if}} {{/if}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render_prompt(c.text, vars), c.out);
  }
  // Included text holds blocks too; a value that looks like one is not read.
  EXPECT_EQ(render_prompt("{{if:off}}{{include:partials/footer.md}}{{/if}}[{{text}}]", vars), "[x]");
  EXPECT_EQ(render_prompt("{{if:on}}{{v}}{{/if}}", Json{{"on", true}, {"v", "{{/if}}"}}), "{{/if}}");
}

TEST_F(Prompts, RenderIncludes) {
  const Json vars = {{"name", "Ada"}, {"feature_dir", "specs/001-x"}};
  // The included text is filled, but its own include is not expanded again.
  EXPECT_EQ(render_prompt(get_prompt_fragment("demo", "01b-details"), vars), R"(# Details

Feature folder: specs/001-x

- [ ] Reviewed by Ada
{{include:partials/footer.md}}

)");
  // The line end of the included file is kept, which puts the closing bracket on a line of its
  // own.
  EXPECT_EQ(render_prompt("[{{include:partials/footer.md}}]", Json::object()), "[-- end --\n]");

  // Started only now, after the includes that succeed, so the count below covers just the four
  // failing ones, one warning each.
  util::log::Capture log;
  for (const char* text : {"{{include:missing.md}}", "{{include:../prompts/demo/01-intro.md}}",
                           "{{include:/etc/hostname}}", "{{include:partials}}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(render_prompt(text, vars), text);
  }
  EXPECT_EQ(log.messages(util::log::Level::Warning).size(), 4u);
  EXPECT_TRUE(log.contains(util::log::Level::Warning, "Include not found: ../prompts/demo/01-intro.md"));
  // Not an include: characters outside the path set, or no closing braces.
  EXPECT_EQ(render_prompt("{{include:a b}} {{include:}} {{include:x", vars), "{{include:a b}} {{include:}} {{include:x");
}

// The link lies inside the templates folder but its target does not. Only the resolved path shows
// that, so a check of the written name "link.md" would let it through.
TEST(PromptsTree, LinkOutOfTemplatesIsRefused) {
  TempDir t;
  t.write("outside/secret.md", "secret");
  t.write("assets/templates/ok.md", "ok");
  fs::create_directories(t / "assets/prompts");
  fs::create_symlink(t / "outside/secret.md", t / "assets/templates/link.md");
  // Declared after the temporary folder and therefore destroyed before it: the override ends while
  // the folder object still exists.
  ScopedAssetsBase assets(t / "assets");
  EXPECT_EQ(render_prompt("{{include:ok.md}} {{include:link.md}}", Json::object()), "ok {{include:link.md}}");
}

TEST(PromptsTree, LineEndsAreNormalised) {
  TempDir t;
  // Holds both CR LF pairs and a lone CR. Each becomes one LF, so "body\rend\r\n" reads as two
  // lines, with no blank line added for a pair.
  t.write("assets/prompts/crlf/01-a.md", "---\r\nx: 1\r\n---\r\nbody\rend\r\n");
  t.write("assets/prompts/crlf/01-a.md.bak", "ignored");
  fs::create_directories(t / "assets/prompts/crlf/02-folder.md");  // a folder is no fragment
  ScopedAssetsBase assets(t / "assets");
  EXPECT_EQ(get_prompt_fragment("crlf", "01-a"), "---\nx: 1\n---\nbody\nend\n");
  EXPECT_EQ(get_stage_order("crlf"), std::vector<std::string>{"01-a"});
}

}  // namespace
}  // namespace quenz_brolt::core::assets
