// Test support: what a finished output file looks like (a WAV whose sizes match its bytes,
// PNG frames that are whole), for the tests that stop or hurt the real program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace hostile {

inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// A finished WAV file: its RIFF and data sizes match the bytes that are there.
inline void ExpectFinishedWav(const std::filesystem::path& path) {
  const std::vector<uint8_t> b = ReadAll(path);
  ASSERT_GE(b.size(), 44u) << path;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
  EXPECT_EQ(Le32(b, 4), b.size() - 8);
  size_t at = 12;
  while (at + 8 <= b.size() && std::string(b.begin() + at, b.begin() + at + 4) != "data") {
    at += 8 + Le32(b, at + 4);
  }
  ASSERT_LE(at + 8, b.size());
  EXPECT_EQ(Le32(b, at + 4), b.size() - at - 8);
  EXPECT_GT(Le32(b, at + 4), 0u);
  EXPECT_EQ(Le32(b, at + 4) % 4, 0u);  // whole stereo 16-bit frames
}

// Every frame file is a whole PNG: the signature and, last, the end chunk.
inline void ExpectWholePngs(const std::filesystem::path& directory) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    const std::vector<uint8_t> b = ReadAll(entry.path());
    ASSERT_GE(b.size(), 20u) << entry.path();
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        << entry.path();
    EXPECT_EQ(std::string(b.end() - 8, b.end() - 4), "IEND") << entry.path();
    ++count;
  }
  EXPECT_GT(count, 0);
}

}  // namespace hostile
