/*
 * Turns style markup into plain text or ANSI sequences and draws panels and trees with it. One
 * scanner serves both outputs: it keeps a stack of open styles and copies whatever is not a valid
 * tag. Panels measure the plain form but print the rendered one, and trees can be produced as
 * markup so that a panel renders their labels later. A Console adds the stream, colour choice and
 * width, which for the two standard streams are detected once, on first use.
 */
#include "util/console.hpp"

#include "util/utf8.hpp"

#include <cstdlib>
#include <iostream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace quenz_brolt::util {

namespace {

struct StyleWord {
  std::string_view name;
  std::string_view code;
};

constexpr StyleWord ATTRIBUTES[] = {
    {"bold", "1"}, {"dim", "2"},   {"italic", "3"},  {"underline", "4"},
    {"blink", "5"}, {"reverse", "7"}, {"strike", "9"},
};

// The order matters: the index of a name is added to the base to form its code.
constexpr std::string_view COLORS[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};

// ANSI code of a colour name as foreground (base 30) or background (base 40); empty when unknown.
std::string color_code(std::string_view name, int base) {
  bool bright = false;
  if (name.substr(0, 7) == "bright_") {
    bright = true;
    name.remove_prefix(7);
  }
  // Tested after the prefix is gone, so "bright_default" gives the same code as "default". For the
  // listed colours the prefix adds 60: "bright_red" as foreground is 30 + 1 + 60 = 91.
  if (name == "default") return std::to_string(base + 9);
  if (name == "grey" || name == "gray") return std::to_string(base + 60);
  for (int i = 0; i < 8; ++i) {
    if (COLORS[i] == name) return std::to_string(base + i + (bright ? 60 : 0));
  }
  return "";
}

// ANSI parameters of a style text ("bold red on white"); false when any word is unknown.
bool parse_style(std::string_view style, std::string& codes) {
  codes.clear();
  bool any = false, on = false;
  std::size_t i = 0;
  while (i < style.size()) {
    while (i < style.size() && style[i] == ' ') ++i;
    std::size_t j = style.find(' ', i);
    if (j == std::string_view::npos) j = style.size();
    const std::string_view word = style.substr(i, j - i);
    i = j;
    if (word.empty()) continue;
    if (word == "on") {
      on = true;
      continue;
    }
    std::string code;
    // After "on" only a colour fits, so "on bold" finds no code and makes the whole style invalid.
    if (!on) {
      for (const auto& a : ATTRIBUTES) {
        if (a.name == word) code = std::string(a.code);
      }
    }
    if (code.empty()) code = color_code(word, on ? 40 : 30);
    if (code.empty()) return false;
    on = false;
    if (!codes.empty()) codes.push_back(';');
    codes += code;
    any = true;
  }
  // A blank style and one that ends in "on" are refused too.
  return any && !on;
}

// Cheap first test: "[1]" and "[OK]" fail it and stay literal, while "[x]" passes and is refused
// later by parse_style.
bool is_tag_start(char c) { return (c >= 'a' && c <= 'z') || c == '/'; }

}  // namespace

std::string render_markup(std::string_view m, bool ansi) {
  std::string out;
  std::vector<std::pair<std::string, std::string>> stack;  // style text, codes
  auto reapply = [&] {
    if (!ansi) return;
    // A reset ends all styles at once, so those still open are written again, outermost first. In
    // "[red]a[bold]b[/]c" the closing tag writes the reset and then red.
    out += "\x1b[0m";
    for (const auto& s : stack) out += "\x1b[" + s.second + "m";
  };
  for (std::size_t i = 0; i < m.size(); ++i) {
    const char c = m[i];
    if (c == '\\' && i + 1 < m.size() && m[i + 1] == '[') {
      out.push_back('[');
      ++i;
      continue;
    }
    if (c != '[' || i + 1 >= m.size() || !is_tag_start(m[i + 1])) {
      out.push_back(c);
      continue;
    }
    const std::size_t close = m.find(']', i + 1);
    const std::size_t next_open = m.find('[', i + 1);
    // Another bracket opens before this one closes, so this one is literal and the inner one gets
    // its own chance as a tag.
    if (close == std::string_view::npos || (next_open != std::string_view::npos && next_open < close)) {
      out.push_back(c);
      continue;
    }
    const std::string_view tag = m.substr(i + 1, close - i - 1);
    std::string codes;
    if (tag == "/") {
      if (stack.empty()) {
        // Only the bracket is copied; the loop then goes on with the character after it, so the
        // rest of the refused tag appears as text.
        out.push_back(c);
        continue;
      }
      stack.pop_back();
      reapply();
      i = close;
      continue;
    }
    // The tag has at least one character here, since is_tag_start accepted the one after the
    // bracket.
    if (tag[0] == '/') {
      const std::string_view name = tag.substr(1);
      bool found = false;
      for (std::size_t k = stack.size(); k-- > 0;) {
        // The name must equal the whole opening text: "[/bold red]" closes "[bold red]", "[/red]"
        // does not. The innermost match goes, even from below other styles, which stay open.
        if (stack[k].first == name) {
          stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(k));
          found = true;
          break;
        }
      }
      if (!found) {
        out.push_back(c);
        continue;
      }
      reapply();
      i = close;
      continue;
    }
    if (!parse_style(tag, codes)) {
      out.push_back(c);
      continue;
    }
    stack.emplace_back(std::string(tag), codes);
    if (ansi) out += "\x1b[" + codes + "m";
    i = close;
  }
  // Styles left open must not run on into later output.
  if (ansi && !stack.empty()) out += "\x1b[0m";
  return out;
}

std::string strip_markup(std::string_view markup) { return render_markup(markup, false); }

std::string escape_markup(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Uses the same test as render_markup, so "[red]" becomes "\[red]" and renders as "[red]"
    // again, while "[1]" needs no escape.
    if (text[i] == '[' && i + 1 < text.size() && is_tag_start(text[i + 1])) out.push_back('\\');
    out.push_back(text[i]);
  }
  return out;
}

// The returned reference lasts only until the next add to the same node, which may move the
// children.
Tree& Tree::add(std::string child_label) {
  children.push_back(Tree{std::move(child_label), {}});
  return children.back();
}

namespace {

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const auto pos = s.find('\n', start);
    if (pos == std::string::npos) {
      // Empty text still gives one empty line, and a final line feed adds one, so a panel without
      // content has one blank row.
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += unit;
  return out;
}

std::string styled(std::string_view text, const std::string& style, bool ansi) {
  std::string codes;
  // An invalid style is not an error; the text is returned without codes.
  if (!ansi || style.empty() || !parse_style(style, codes)) return std::string(text);
  return "\x1b[" + codes + "m" + std::string(text) + "\x1b[0m";
}

// The lines below a node; `label` gives a child's text (rendered or markup).
template <typename Label>
void tree_lines(const Tree& t, const std::string& prefix, const Label& label, std::string& out) {
  for (std::size_t k = 0; k < t.children.size(); ++k) {
    const bool last = k + 1 == t.children.size();
    out += prefix + (last ? "\u2514\u2500\u2500 " : "\u251c\u2500\u2500 ") + label(t.children[k].label) + "\n";
    // Each level indents by four columns, with a guide line only while more siblings follow below.
    tree_lines(t.children[k], prefix + (last ? "    " : "\u2502   "), label, out);
  }
}

}  // namespace

std::string render_panel(const Panel& panel, int width, bool ansi) {
  // ANSI codes take no columns, so widths come from the plain lines. Both lists have the same
  // number of lines because the codes contain no line feed, which lets one index serve both.
  std::vector<std::string> plain_lines = split_lines(strip_markup(panel.content));
  std::vector<std::string> lines = split_lines(render_markup(panel.content, ansi));
  const std::string title_plain = strip_markup(panel.title);
  std::size_t inner = 0;  // columns between the borders
  if (panel.expand) {
    inner = width > 2 ? static_cast<std::size_t>(width - 2) : 0;
  } else {
    for (const auto& l : plain_lines) inner = std::max(inner, utf8::length(l) + 2);
    // Two spaces around the title and at least one dash on each side.
    if (!title_plain.empty()) inner = std::max(inner, utf8::length(title_plain) + 4);
  }
  std::string out;
  // Top border with a centred title.
  std::string top;
  if (title_plain.empty()) {
    top = repeat("\u2500", inner);
    out += styled("\u256d" + top + "\u256e", panel.border_style, ansi) + "\n";
  } else {
    const std::size_t tlen = utf8::length(title_plain) + 2;
    const std::size_t rest = inner > tlen ? inner - tlen : 0;
    // An odd remainder goes to the right: inner 78 and a three-letter title leave 73, split into
    // 36 and 37.
    const std::size_t left = rest / 2, right = rest - left;
    // The border is styled in two pieces because a reset inside the title would end a style that
    // spanned it.
    out += styled("\u256d" + repeat("\u2500", left), panel.border_style, ansi) + " " +
           render_markup(panel.title, ansi) + " " + styled(repeat("\u2500", right) + "\u256e", panel.border_style, ansi) +
           "\n";
  }
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::size_t len = utf8::length(plain_lines[k]);
    // The test keeps the unsigned subtraction from wrapping. A line too long for the panel is
    // neither cut nor wrapped; it pushes its right border outward.
    const std::size_t pad = inner > len + 2 ? inner - len - 2 : 0;
    out += styled("\u2502", panel.border_style, ansi) + " " + lines[k] + std::string(pad, ' ') + " " +
           styled("\u2502", panel.border_style, ansi) + "\n";
  }
  out += styled("\u2570" + repeat("\u2500", inner) + "\u256f", panel.border_style, ansi) + "\n";
  return out;
}

std::string render_tree(const Tree& tree, bool ansi) {
  std::string out = render_markup(tree.label, ansi) + "\n";
  tree_lines(tree, "", [ansi](const std::string& label) { return render_markup(label, ansi); }, out);
  return out;
}

std::string tree_markup(const Tree& tree) {
  std::string out = tree.label + "\n";
  tree_lines(tree, "", [](const std::string& label) { return label; }, out);
  // The text holds at least the root's line feed, so there is a character to remove; left in, it
  // would add an empty row to a panel.
  out.pop_back();
  return out;
}

// Keeps a reference to the stream, which must outlive the console.
Console::Console(std::ostream& out, bool color, int width, bool terminal)
    : out_(out), color_(color), width_(width), terminal_(terminal) {}

void Console::print(std::string_view markup) { out_ << render_markup(markup, color_) << '\n'; }

void Console::write(std::string_view markup) { out_ << render_markup(markup, color_) << std::flush; }

void Console::print_panel(const Panel& panel) { out_ << render_panel(panel, width_, color_); }

void Console::print_tree(const Tree& tree) { out_ << render_tree(tree, color_); }

bool color_wanted(int fd) {
  // Its presence alone counts, even with an empty value.
  if (std::getenv("NO_COLOR") != nullptr) return false;
  const char* term = std::getenv("TERM");
  if (term && std::string_view(term) == "dumb") return false;
  return ::isatty(fd) == 1;
}

namespace {

int terminal_width(int fd) {
  winsize ws{};
  if (::isatty(fd) == 1 && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* cols = std::getenv("COLUMNS")) {
    // atoi gives 0 for text that is no number, which leads to the default of 80.
    const int n = std::atoi(cols);
    if (n > 0) return n;
  }
  return 80;
}

}  // namespace

Console console_on(std::ostream& out, int fd) {
  return Console(out, color_wanted(fd), terminal_width(fd), ::isatty(fd) == 1);
}

Console& stdout_console() {
  // Built on the first call and kept, so later changes to the environment or the window size are
  // not seen.
  static Console console = console_on(std::cout, 1);
  return console;
}

Console& stderr_console() {
  static Console console = console_on(std::cerr, 2);
  return console;
}

}  // namespace quenz_brolt::util
