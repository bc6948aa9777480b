#include "platform/fnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint64_t Of(const char* text) {
  return platform::Fnv1a64(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

TEST(Fnv1a64, KnownValues) {
  EXPECT_EQ(Of(""), 0xCBF29CE484222325ull);
  EXPECT_EQ(Of("a"), 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(Of("foobar"), 0x85944171F73967E8ull);
}

// Hashed together, every input gets the hash it gets alone, whatever their number (the
// chains go four at a time, with one or more left over) and for inputs that differ in a
// single byte.
TEST(Fnv1a64, TogetherGivesEachInputItsOwnHash) {
  const size_t count = 1000;
  std::vector<std::vector<uint8_t>> data(9, std::vector<uint8_t>(count));
  uint32_t x = 12345;
  for (auto& input : data) {
    for (auto& byte : input) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(x >> 24);
    }
  }
  data[1] = data[0];
  data[1][count - 1] ^= 1;
  std::vector<const uint8_t*> inputs;
  for (const auto& input : data) inputs.push_back(input.data());
  for (size_t n = 1; n <= data.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<uint64_t> hashes(n + 1, 7);
    platform::Fnv1a64Together(inputs.data(), n, count, hashes.data());
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(hashes[i], platform::Fnv1a64(inputs[i], count)) << i;
    EXPECT_EQ(hashes[n], 7u) << "wrote past the hashes asked for";
  }
  EXPECT_NE(platform::Fnv1a64(inputs[0], count), platform::Fnv1a64(inputs[1], count));
}

}  // namespace
