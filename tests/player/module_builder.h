// Test support: builds module files in memory from a few lines (tag, order list, samples,
// and pattern cells written as text such as "428 01 A0F").
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testing_module {

struct Sample {
  uint16_t LengthWords = 0;
  uint8_t Finetune = 0;
  uint8_t Volume = 64;
  uint16_t LoopStartWords = 0;
  uint16_t LoopLengthWords = 0;
  // The data bytes; shorter data is continued with bytes 1, 2, 3, ... (mod 256).
  std::vector<uint8_t> Data;
};

// One cell: row, channel and "PPP SS EPP": the period in decimal or "---", the sample number
// in decimal or "--", the command and parameter in hexadecimal or "...".
struct Cell {
  int Row;
  int Channel;
  std::string Text;
};

struct Module {
  // "M.K.", "M!K!", "6CHN", "8CHN", "12CH", any other four bytes (31 sample headers with an
  // unknown tag), or "" for the 15-sample form.
  std::string Tag = "M.K.";
  uint8_t SongLength = 1;
  std::vector<uint8_t> Orders = {0};  // the rest of the 128 entries are 0
  std::vector<Sample> Samples;        // samples 1, 2, ...
  std::map<int, std::vector<Cell>> Patterns;

  int SampleSlots() const { return Tag.empty() ? 15 : 31; }
  int Channels() const {
    if (Tag == "6CHN") return 6;
    if (Tag == "8CHN") return 8;
    if (Tag == "12CH") return 12;
    return 4;
  }
  int PatternCount() const {
    int highest = 0;
    for (uint8_t o : Orders) highest = std::max<int>(highest, o);
    return highest + 1;
  }

  static void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v & 0xFF);
  }

  static void EncodeCell(const std::string& text, uint8_t* at) {
    std::istringstream in(text);
    std::string period, sample, effect;
    in >> period >> sample >> effect;
    const unsigned p = period.empty() || period[0] == '-' ? 0 : std::stoul(period);
    const unsigned s = sample.empty() || sample[0] == '-' ? 0 : std::stoul(sample);
    const unsigned e = effect.empty() || effect[0] == '.' ? 0 : std::stoul(effect, nullptr, 16);
    at[0] = static_cast<uint8_t>((s & 0xF0) | ((p >> 8) & 0x0F));
    at[1] = static_cast<uint8_t>(p & 0xFF);
    at[2] = static_cast<uint8_t>(((s & 0x0F) << 4) | ((e >> 8) & 0x0F));
    at[3] = static_cast<uint8_t>(e & 0xFF);
  }

  std::vector<uint8_t> Bytes() const {
    const int slots = SampleSlots();
    const size_t header = Tag.empty() ? 600 : 1084;
    std::vector<uint8_t> out(header, 0);
    for (int k = 0; k < 20; ++k) out[k] = static_cast<uint8_t>("test module\0\0\0\0\0\0\0\0"[k]);
    for (int s = 0; s < slots && s < static_cast<int>(Samples.size()); ++s) {
      const size_t at = 20 + 30 * static_cast<size_t>(s);
      const Sample& sample = Samples[s];
      out[at] = static_cast<uint8_t>('a' + s);
      Put16(out, at + 22, sample.LengthWords);
      out[at + 24] = sample.Finetune;
      out[at + 25] = sample.Volume;
      Put16(out, at + 26, sample.LoopStartWords);
      Put16(out, at + 28, sample.LoopLengthWords);
    }
    const size_t song = 20 + 30 * static_cast<size_t>(slots);
    out[song] = SongLength;
    out[song + 1] = 127;
    for (size_t k = 0; k < Orders.size() && k < 128; ++k) out[song + 2 + k] = Orders[k];
    if (!Tag.empty()) {
      for (int k = 0; k < 4; ++k) out[1080 + k] = static_cast<uint8_t>(Tag[k]);
    }
    const int channels = Channels();
    for (int p = 0; p < PatternCount(); ++p) {
      std::vector<uint8_t> block(static_cast<size_t>(64 * 4 * channels), 0);
      if (auto it = Patterns.find(p); it != Patterns.end()) {
        for (const Cell& cell : it->second) {
          EncodeCell(cell.Text,
                     &block[4 * static_cast<size_t>(cell.Row * channels + cell.Channel)]);
        }
      }
      out.insert(out.end(), block.begin(), block.end());
    }
    for (int s = 0; s < slots && s < static_cast<int>(Samples.size()); ++s) {
      const Sample& sample = Samples[s];
      for (size_t k = 0; k < 2u * sample.LengthWords; ++k) {
        out.push_back(k < sample.Data.size() ? sample.Data[k] : static_cast<uint8_t>(k + 1));
      }
    }
    return out;
  }
};

// Four positions of 64 rows (about 31 s), a note every other row on a looping sample that
// never falls silent, each note another: a frame of its sound belongs to one place of the song.
inline Module SteadySong() {
  Module module;
  module.SongLength = 4;
  module.Orders = {0, 1, 2, 3};
  std::vector<uint8_t> ramp(400);
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<uint8_t>(1 + k % 100);
  module.Samples = {{200, 0, 48, 0, 200, ramp}};
  static constexpr int kPeriods[] = {856, 808, 762, 720, 678, 640, 604, 570,
                                     538, 508, 480, 453, 428, 404, 381, 360};
  for (int p = 0; p < 4; ++p) {
    for (int row = 0; row < 64; row += 2) {
      const int period = kPeriods[(p * 7 + row / 2) % 16] >> (p & 1);
      module.Patterns[p].push_back({row, (row / 2) % 4, std::to_string(period) + " 01 ..."});
    }
  }
  return module;
}

}  // namespace testing_module
