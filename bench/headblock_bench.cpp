// Parsing one typical prompt fragment (about 5 KB: front matter with every
// section and a Markdown body).
#include "core/assets/headblock.hpp"
#include "core/assets/headblock_fixture.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string& fragment() { return quenz_brolt::testing::typical_fragment(); }

void BM_ParseHeadblock(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = quenz_brolt::core::assets::parse_headblock(fragment());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fragment().size()));
}
BENCHMARK(BM_ParseHeadblock);

}  // namespace
