#include "util/toml.hpp"

#include "util/errors.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quenz_brolt::util {
namespace {

using Json = nlohmann::ordered_json;

TEST(ParseToml, KeepsDocumentOrder) {
  const Json doc = parse_toml(R"(top = 1
[tool.zeta.lint]
x = 1
[tool.zeta]
b = 2
a.c = 3
[tool.alpha]
inline = {z = 1, a = 2}
[[tool.runs]]
when = 1979-05-27T07:32:00Z
at = 07:32:00
)");
  EXPECT_EQ(doc.dump(), R"({"top":1,"tool":{"zeta":{"lint":{"x":1},"b":2,"a":{"c":3}},)"
                        R"("alpha":{"inline":{"z":1,"a":2}},"runs":[{"when":"1979-05-27T07:32:00Z","at":"07:32:00"}]}})");
}

}  // namespace
}  // namespace quenz_brolt::util
