// The song in memory (order list, pattern blocks, sample headers), the loader's state, and
// the module loader that reads a MOD file and places its samples in card memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace player {

struct Player;

constexpr int kRowsPerPattern = 64;
constexpr int kMaxChannels = 8;
constexpr int kMaxPatterns = 128;
constexpr int kSampleHeaders = 32;

// One cell of a pattern: the period as read, its note number in row 0 of the period table
// (0 when it is none there), the sample number, effect command and parameter.
struct PatternCell {
  uint16_t Period = 0;
  uint8_t Note = 0;
  uint8_t Sample = 0;
  uint8_t Effect = 0;
  uint8_t Parameter = 0;
};

// 64 rows of 8 cells, whatever the channel count; cell (r, j) is cell 8 r + j.
struct PatternBlock {
  std::array<PatternCell, kRowsPerPattern * kMaxChannels> Cells{};
  PatternCell& At(int row, int channel) { return Cells[8 * row + channel]; }
  const PatternCell& At(int row, int channel) const { return Cells[8 * row + channel]; }
};

// A sample as the engine plays it. Lengths are in bytes and kept whole (32 bits), so a
// sample of 32,768 words and more neither shrinks nor shifts the data of later samples.
struct SampleHeader {
  std::array<char, 40> Name{};
  uint32_t CardAddress = 0;
  uint32_t Length = 0;
  uint32_t LoopStart = 0;
  uint32_t LoopEnd = 0;  // 0 for a sample without loop, else at most Length
  uint8_t Finetune = 0;  // as stored in the file
  uint8_t Volume = 0;    // as stored in the file
  bool Looped() const { return LoopEnd > 2; }
};

struct Song {
  uint8_t ChannelCount = 0;
  uint8_t SampleCount = 0;
  uint8_t SongLength = 0;
  std::array<uint8_t, 256> OrderList{};  // entries 128..255 stay 0
  uint16_t PatternCount = 0;
  std::array<std::unique_ptr<PatternBlock>, kMaxPatterns> Patterns;
  std::array<SampleHeader, kSampleHeaders> Samples{};
};

// LoadResult values; LoadResultText says what each means.
constexpr uint16_t kLoadTooManyChannels = 1;
constexpr uint16_t kLoadUnreadable = 2;
constexpr uint16_t kLoadNoMemory = 3;

// What a LoadResult means, in the words the tools print after "not loaded: "; "unknown"
// for a value the loader never sets, "" for 0 (loaded, or nothing tried).
constexpr const char* LoadResultText(uint16_t result) {
  switch (result) {
    case 0: return "";
    case kLoadTooManyChannels: return "more than 8 channels (tag 12CH)";
    case kLoadUnreadable: return "missing, shorter than its header, or an order entry above 127";
    case kLoadNoMemory: return "out of memory for its patterns";
    default: return "unknown";
  }
}

constexpr size_t kIoBufferBytes = 5002;
constexpr size_t kHeaderBytes = 1084;
constexpr uint32_t kBankBytes = 0x40000;
constexpr uint32_t kFirstUploadAddress = 16;
// The place the read-error report names for a read that ends early.
constexpr uint32_t kModuleReadPlace = 0x0F2A'03C4;

struct LoaderState {
  uint32_t UploadAddress = kFirstUploadAddress;
  uint32_t BankBase = 0;
  std::array<uint8_t, kIoBufferBytes> IoBuffer{};
  uint16_t LoadResult = 0;  // never reset
};

// Reads a module from the data directory into the song and card memory; on failure sets
// LoadResult. A read that ends early after the header stops the program with the run-time
// read-error report (throws platform::ProgramExit). announce writes one line end.
void LoadModule(Player& player, std::string_view name, bool announce);
// Releases the pattern blocks and clears the sample headers.
void FreeSong(Player& player);

}  // namespace player
