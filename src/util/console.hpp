// Console markup: inline style tags ("[red]...[/red]", "[bold cyan]...[/]"),
// titled panels and trees. ANSI codes only on a terminal without NO_COLOR;
// plain text otherwise. Brackets that are not style tags ("[ok]", "[x]")
// print literally, and "\[" is a literal bracket.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace quenz_brolt::util {

// The markup rendered as plain text (ansi false) or with ANSI codes.
std::string render_markup(std::string_view markup, bool ansi);
// The markup's plain text.
std::string strip_markup(std::string_view markup);
// Text made safe to embed in markup: brackets that would read as a tag are escaped.
std::string escape_markup(std::string_view text);

struct Panel {
  std::string content;  // markup; may span several lines
  std::string title;    // markup; empty for none
  std::string border_style;  // e.g. "green", "bold red"; empty for none
  bool expand = true;        // full console width, else fit the content
};

struct Tree {
  std::string label;  // markup
  std::vector<Tree> children;
  Tree& add(std::string child_label);
};

class Console {
 public:
  // color: whether ANSI codes are written; terminal: whether the stream is
  // a terminal (where a line can be rewritten in place).
  Console(std::ostream& out, bool color, int width = 80, bool terminal = false);

  void print(std::string_view markup = "");
  // The markup without a line feed, flushed at once.
  void write(std::string_view markup);
  void print_panel(const Panel& panel);
  void print_tree(const Tree& tree);

  std::ostream& stream() { return out_; }
  bool color() const { return color_; }
  int width() const { return width_; }
  bool terminal() const { return terminal_; }

 private:
  std::ostream& out_;
  bool color_;
  int width_;
  bool terminal_;
};

std::string render_panel(const Panel& panel, int width, bool ansi);
std::string render_tree(const Tree& tree, bool ansi);
// The tree as markup (guide lines and labels), to be framed by a panel; no
// final line feed.
std::string tree_markup(const Tree& tree);

// A console on `out`, which writes to the descriptor `fd`: colour, width
// and whether it is a terminal detected from the descriptor.
Console console_on(std::ostream& out, int fd);

// The console on standard output and the one on standard error (detected by
// console_on on first use).
Console& stdout_console();
Console& stderr_console();

// Whether a file descriptor is a terminal and NO_COLOR is not set.
bool color_wanted(int fd);

}  // namespace quenz_brolt::util
