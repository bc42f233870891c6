#include "support/support.hpp"

#include <gtest/gtest.h>

namespace quenz_brolt {
namespace {

using testing::run_program;

TEST(Entry, VersionAndHelp) {
  auto v = run_program({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("quenz-brolt ", 0), 0u);
  EXPECT_EQ(v.err, "");
  auto h = run_program({"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("quenz-brolt"), std::string::npos);
}

TEST(Entry, UnknownCommandIsOneLineOnStderr) {
  auto r = run_program({"no-such-command"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: no such command 'no-such-command' (run 'quenz-brolt --help' for the list)\n");
}

TEST(Entry, UnknownOptionIsOneLineOnStderr) {
  auto r = run_program({"--no-such-option"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u);
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
}

TEST(Entry, TrailingCommentIsIgnored) {
  // As an agent runs a printed command without a shell.
  auto r = run_program({"--version", "#", "->", "02-next"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("quenz-brolt ", 0), 0u);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace quenz_brolt
