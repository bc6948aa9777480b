// Writes the seed corpora of the fuzz targets: the files of a data directory (when it has
// them) and small files of each format made here, one directory per target.
// Usage: quaxel_fuzz_seeds DATA_DIR OUT_DIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "player/module_format.h"
#include "show/data_set.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

void Put16Be(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void Put16Le(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

struct Cell {
  int Row, Channel;
  uint16_t Period;
  uint8_t Sample, Effect, Parameter;
};

// A module of the given tag ("" for the 15-sample form) with one looped and one plain sample,
// two patterns, and a row for each effect command on channel 0.
Bytes Module(const std::string& tag, int channels) {
  using namespace player;
  const bool long_form = !tag.empty();
  Bytes b(long_form ? kTaggedHeaderBytes : kUntaggedHeaderBytes, 0);
  const char title[] = "seed";
  for (size_t k = 0; k < sizeof title - 1; ++k) b[k] = static_cast<uint8_t>(title[k]);
  // Sample 1: 32 bytes looped over its second half; sample 2: 16 bytes, once.
  const size_t one = kSampleRecords, two = kSampleRecords + kSampleRecordBytes;
  Put16Be(b, one + kSampleLengthInRecord, 16);
  b[one + kSampleVolumeInRecord] = 64;
  Put16Be(b, one + kSampleLoopStartInRecord, 8);
  Put16Be(b, one + kSampleLoopLengthInRecord, 8);
  Put16Be(b, two + kSampleLengthInRecord, 8);
  b[two + kSampleFinetuneInRecord] = 3;
  b[two + kSampleVolumeInRecord] = 40;
  b[long_form ? kTaggedSongLength : kUntaggedSongLength] = 2;
  b[(long_form ? kTaggedSongLength : kUntaggedSongLength) + 1] = 127;
  const size_t orders = long_form ? kTaggedOrderList : kUntaggedOrderList;
  b[orders] = 0;
  b[orders + 1] = 1;
  if (long_form) {
    for (size_t k = 0; k < 4; ++k) b[kTagOffset + k] = static_cast<uint8_t>(tag[k]);
  }
  const Cell cells[] = {
      {0, 0, 428, 1, 0x0, 0x47},  {1, 0, 0, 0, 0x1, 0x04},    {2, 0, 0, 0, 0x2, 0x08},
      {3, 0, 381, 2, 0x3, 0x10},  {4, 0, 0, 0, 0x4, 0x48},    {5, 0, 0, 0, 0x5, 0x23},
      {6, 0, 0, 0, 0x6, 0x23},    {7, 0, 856, 1, 0x9, 0x04},  {8, 0, 0, 0, 0xA, 0x0F},
      {9, 0, 0, 1, 0xC, 0x20},    {10, 0, 0, 0, 0xE, 0x12},   {11, 0, 0, 0, 0xE, 0x23},
      {12, 0, 0, 0, 0xE, 0x47},   {13, 0, 0, 0, 0xE, 0x58},   {14, 0, 0, 0, 0xE, 0x63},
      {15, 0, 214, 1, 0xE, 0x92}, {16, 0, 0, 0, 0xE, 0xA4},   {17, 0, 0, 0, 0xE, 0xB4},
      {18, 0, 113, 2, 0xE, 0xC2}, {19, 0, 113, 2, 0xE, 0xD2}, {20, 0, 0, 0, 0xE, 0x8F},
      {21, 0, 0, 0, 0xF, 0x03},   {22, 0, 0, 0, 0xF, 0x90},   {23, 0, 1200, 1, 0x0, 0x00},
      {24, 1, 10, 2, 0x0, 0x00},  {30, 0, 0, 0, 0xB, 0x01},   {0, 1, 0, 0, 0xD, 0x32},
  };
  for (int p = 0; p < 2; ++p) {
    Bytes block(player::kPatternBytesPerChannel * static_cast<size_t>(channels), 0);
    for (const Cell& c : cells) {
      const int row = p == 0 ? c.Row : 63 - c.Row;
      uint8_t* at = &block[4 * static_cast<size_t>(row * channels + c.Channel)];
      at[0] = static_cast<uint8_t>((c.Sample & 0xF0) | ((c.Period >> 8) & 0x0F));
      at[1] = static_cast<uint8_t>(c.Period);
      at[2] = static_cast<uint8_t>(((c.Sample & 0x0F) << 4) | c.Effect);
      at[3] = c.Parameter;
    }
    b.insert(b.end(), block.begin(), block.end());
  }
  for (int k = 0; k < 32 + 16; ++k) b.push_back(static_cast<uint8_t>(k * 37));
  return b;
}

// A tetrahedron: four usable vertices (and the unused last record), four faces.
Bytes Object() {
  const int16_t vertices[5][3] = {
      {0, 60, 0}, {-50, -30, 40}, {50, -30, 40}, {0, -30, -60}, {0, 0, 0}};
  const uint16_t faces[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}};
  Bytes b(29, 0);
  Put16Le(b, 21, 5);
  Put16Le(b, 23, 4);
  auto put = [&b](uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  for (const auto& v : vertices) {
    for (int16_t c : v) put(static_cast<uint16_t>(c));
  }
  for (const auto& f : faces) {
    for (uint16_t i : f) put(i);
  }
  for (int n = 0; n < 4; ++n) {
    for (int16_t c : vertices[n]) put(static_cast<uint16_t>(c * 2));
  }
  return b;
}

// A 16 x 4 picture of runs, single bytes and a run across a line end; with or without the
// palette block.
Bytes Picture(bool marker) {
  Bytes b(128, 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = 1;
  b[3] = 8;
  Put16Le(b, 8, 15);
  Put16Le(b, 10, 3);
  b[65] = 1;
  Put16Le(b, 66, 16);
  const uint8_t data[] = {0xC5, 0x0A, 0x01, 0x02, 0xBF, 0xC1, 0xC8, 0xC0, 0x33, 0xCA, 0x07,
                          0xFF, 0x09, 0xC8, 0x00, 0x05, 0x06, 0xC3, 0x44, 0xC2, 0x45};
  b.insert(b.end(), std::begin(data), std::end(data));
  if (marker) {
    b.push_back(12);
    for (int k = 0; k < 768; ++k) b.push_back(static_cast<uint8_t>(k / 3));
  }
  return b;
}

bool ReadFile(const fs::path& path, Bytes& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quaxel_fuzz_seeds DATA_DIR OUT_DIR\n");
    return 64;
  }
  const fs::path data = argv[1], out = argv[2];
  for (const char* target : {"module", "object", "picture", "dataset"}) {
    fs::remove_all(out / target);
    fs::create_directories(out / target);
  }
  WriteFile(out / "module" / "mk", Module("M.K.", 4));
  WriteFile(out / "module" / "6chn", Module("6CHN", 6));
  WriteFile(out / "module" / "8chn", Module("8CHN", 8));
  WriteFile(out / "module" / "fifteen", Module("", 4));
  WriteFile(out / "object" / "tetrahedron", Object());
  WriteFile(out / "picture" / "marker", Picture(true));
  WriteFile(out / "picture" / "no-marker", Picture(false));

  // The data set's own files; the data-set seeds are each file behind its selector byte.
  for (size_t k = 0; k < show::kDataSetSize; ++k) {
    const std::string name(show::kDataSet[k].Name);
    Bytes bytes;
    if (!ReadFile(data / name, bytes)) continue;
    const std::string target(show::KindName(show::kDataSet[k].Kind));
    WriteFile(out / target / ("data-" + name), bytes);
    bytes.insert(bytes.begin(), static_cast<uint8_t>(k));
    WriteFile(out / "dataset" / ("data-" + name), bytes);
  }
  std::ofstream(out / "stamp") << "seeds\n";
  return 0;
}
