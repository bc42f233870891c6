/*
 * Checks how console markup is turned into plain or coloured text, and how panels, trees and whole
 * lines are laid out. Output is compared as complete strings, so spacing and line ends count. The
 * last test asks when a console takes itself for a terminal.
 */
#include "util/console.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

namespace quenz_brolt::util {
namespace {

TEST(Console, PlainTextDropsStyleTagsOnly) {
  // A bracket counts as a tag only if it names a known style or closes an open one; [ok], [0] and
  // a stray [/red] stay as text, and a backslash keeps a real tag literal.
  const std::pair<const char*, const char*> cases[] = {
      {"[red]Error:[/red] bad", "Error: bad"},
      {"[bold cyan]path[/] next", "path next"},
      {"[green][ok][/green] done", "[ok] done"},
      {"[yellow][!][/yellow] [x] [i]", "[!] [x] [i]"},
      {"[dim]step[/dim]", "step"},
      {"list[0] and [unknown style]", "list[0] and [unknown style]"},
      {"\\[red] literal", "[red] literal"},
      {"[/red] stray close", "[/red] stray close"},
      {"[red on white]x[/red on white]", "x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(render_markup(in, false), want) << in;
}

TEST(Console, AnsiOnlyWhenAsked) {
  EXPECT_EQ(render_markup("[red]x[/red]", true), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(render_markup("[bold cyan]x[/]y", true), "\x1b[1;36mx\x1b[0my");
  EXPECT_EQ(render_markup("[ok]", true), "[ok]");
}

TEST(Console, EscapeKeepsUserTextLiteral) {
  EXPECT_EQ(strip_markup(escape_markup("[red]not a tag[/red]")), "[red]not a tag[/red]");
}

TEST(Console, PanelAndTree) {
  // The box fits its longest visible line: "line one" has 8 columns, so "two" gets 5 blanks, its
  // tags not being counted.
  Panel p{"line one\n[green]two[/green]", "Title", "green", false};
  EXPECT_EQ(render_panel(p, 80, false),
            "\u256d\u2500 Title \u2500\u2500\u256e\n"
            "\u2502 line one \u2502\n"
            "\u2502 two      \u2502\n"
            "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256f\n");
  Tree t{"root/", {}};
  t.add("a.txt");
  // add returns the new node, so the chained call puts b.txt below dir/ and not beside it.
  t.add("dir/").add("[cyan]b.txt[/cyan]");
  EXPECT_EQ(render_tree(t, false),
            "root/\n"
            "\u251c\u2500\u2500 a.txt\n"
            "\u2514\u2500\u2500 dir/\n"
            "    \u2514\u2500\u2500 b.txt\n");
  // Unlike render_tree, this keeps the tags and ends without a line feed.
  EXPECT_EQ(tree_markup(t),
            "root/\n"
            "\u251c\u2500\u2500 a.txt\n"
            "\u2514\u2500\u2500 dir/\n"
            "    \u2514\u2500\u2500 [cyan]b.txt[/cyan]");
}

TEST(Console, PrintsWholeLines) {
  std::ostringstream out;
  Console c(out, false);
  c.print("[red]a[/red]");
  c.print();
  // write adds no line feed, whereas each print ends its line, even an empty one.
  c.write("[red]b[/red]");
  EXPECT_EQ(out.str(), "a\n\nb");
}

TEST(Console, TerminalDetectedFromTheDescriptor) {
  std::ostringstream out;
  testing::PseudoTerminal pty;
  ASSERT_GE(pty.terminal(), 0);
  // The stream is the same string stream in both calls, so the differing answers can come only
  // from the descriptor.
  EXPECT_TRUE(console_on(out, pty.terminal()).terminal());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_FALSE(console_on(out, ends[1]).terminal());
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_FALSE(Console(out, true).terminal());
}

}  // namespace
}  // namespace quenz_brolt::util
