// The libFuzzer entry of one target, chosen by QB_FUZZ_ENTRY.
#include "fuzz/fuzz_support.hpp"
#include "fuzz/targets.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quenz_brolt::fuzz::prepare_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quenz_brolt::fuzz::QB_FUZZ_ENTRY(quenz_brolt::fuzz::as_text(data, size));
  return 0;
}
