// The module loader: reads the MOD header, order list, patterns and sample data through the
// I/O buffer, and uploads every sample into card memory bank by bank.
#include "player/module.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "player/card.h"
#include "player/module_format.h"
#include "player/player.h"
#include "player/tables.h"

namespace player {
namespace {

// Bounds-checked big-endian reads over the bytes actually read into the I/O buffer; a
// read outside them gives 0.
struct Bytes {
  const uint8_t* Data;
  size_t Size;
  uint8_t U8(size_t offset) const { return offset < Size ? Data[offset] : 0; }
  uint16_t U16Be(size_t offset) const {
    return static_cast<uint16_t>(U8(offset) << 8 | U8(offset + 1));
  }
};

struct Form {
  uint8_t Channels;
  uint8_t Samples;
  bool Known;
};

// Compares the four tag bytes with each known tag. 12CH is listed although the song holds at most
// 8 channels, so that LoadModule can refuse it by its count instead of taking it for an untagged
// file. With no match the header is read as the older form of 4 channels and 15 samples.
Form IdentifyForm(const Bytes& header) {
  struct Tag {
    char Text[5];
    uint8_t Channels;
  };
  static constexpr Tag kTags[] = {{"M.K.", 4}, {"M!K!", 4}, {"6CHN", 6}, {"8CHN", 8}, {"12CH", 12}};
  for (const Tag& tag : kTags) {
    bool same = true;
    for (int k = 0; k < 4; ++k)
      same = same && header.U8(kTagOffset + static_cast<size_t>(k)) == static_cast<uint8_t>(tag.Text[k]);
    if (same) return {tag.Channels, 31, true};
  }
  return {4, 15, false};
}

// Reads count bytes into the I/O buffer; a read that ends early stops the program with the
// run-time read-error report.
void ReadOrStop(Player& player, platform::DataFile& file, uint32_t count) {
  // The buffer holds 5,002 bytes and count must stay within that; the largest request here is a
  // 4,096-byte sample block.
  if (file.Read(player.Loader.IoBuffer.data(), count) != count) {
    player.Card.Machine.dos.RunTimeError(100, kModuleReadPlace, file.Name());
  }
}

void ClearSampleHeader(SampleHeader& sample) {
  sample = SampleHeader{};
}

void ParseSampleHeader(const Bytes& header, size_t at, SampleHeader& sample) {
  for (size_t k = 0; k < kSampleLengthInRecord; ++k) {
    sample.Name[k] = static_cast<char>(header.U8(at + k));
  }
  sample.Name[kSampleLengthInRecord] = 0;
  // The file counts in 16-bit words, so a stored 0x8000 becomes 65,536 bytes, which needs the
  // 32-bit field.
  sample.Length = 2u * header.U16Be(at + kSampleLengthInRecord);
  sample.Finetune = header.U8(at + kSampleFinetuneInRecord);
  sample.Volume = header.U8(at + kSampleVolumeInRecord);
  sample.LoopStart = 2u * header.U16Be(at + kSampleLoopStartInRecord);
  uint32_t loop_length = 2u * header.U16Be(at + kSampleLoopLengthInRecord);
  // A stored loop length of 0 or 1 word (0 or 2 bytes) marks a sample without loop. Both ends
  // become 0, and Looped() then answers false.
  if (loop_length < 3) {
    loop_length = 0;
    sample.LoopStart = 0;
  }
  // A loop running past the data is cut: start 100, loop length 400 and sample length 300 give an
  // end of 300, not 500.
  sample.LoopEnd = std::min(sample.LoopStart + loop_length, sample.Length);
}

void ReleasePatterns(Song& song, int count) {
  for (int p = count - 1; p >= 0; --p) song.Patterns[p].reset();
}

void DecodePattern(const Bytes& data, uint8_t channels, PatternBlock& block) {
  for (int r = 0; r < kRowsPerPattern; ++r) {
    for (int j = 0; j < channels; ++j) {
      // Cells lie row by row, four bytes each: with 4 channels, row 1, channel 2 starts at byte 4
      // * (1 * 4 + 2) = 24.
      const size_t at = 4u * static_cast<size_t>(r * channels + j);
      const uint8_t b0 = data.U8(at), b1 = data.U8(at + 1), b2 = data.U8(at + 2),
                    b3 = data.U8(at + 3);
      PatternCell& cell = block.At(r, j);
      cell.Period = static_cast<uint16_t>((b0 & 0x0F) << 8 | b1);
      // The sample number is split over two bytes. The cell 11 AC 2C 20 (hex) gives period 0x1AC =
      // 428, sample 0x10 + 2 = 18, effect 0x0C and parameter 0x20.
      cell.Sample = static_cast<uint8_t>((b0 & 0xF0) | (b2 >> 4));
      cell.Effect = b2 & 0x0F;
      cell.Parameter = b3;
      cell.Note = NoteOfPeriod(cell.Period);
    }
  }
}

// Sample data follows the patterns in sample order without gaps, so the file must stand just past
// the last pattern, and each sample must be read in full before the next. UploadAddress runs on
// from slot to slot: starting at 16, empty slot 0 gets address 18 and slot 1 gets 20.
void UploadSamples(Player& player, platform::DataFile& file) {
  Song& song = player.Song;
  LoaderState& loader = player.Loader;
  Card& card = player.Card;
  for (int s = 0; s < kSampleHeaders; ++s) {
    SampleHeader& sample = song.Samples[s];
    // Slot 0 and slots above the song's sample count have no data in the file, but still get a
    // card address.
    const uint32_t length = (s == 0 || s > song.SampleCount) ? 0 : sample.Length;
    // Two zero bytes in front of every sample number, even an empty one.
    PokeDram(card, loader.UploadAddress, 0);
    loader.UploadAddress += 1;
    PokeDram(card, loader.UploadAddress, 0);
    loader.UploadAddress += 1;
    // Data that would run over the end of the bank starts the next bank instead.
    const uint32_t bank_end = loader.BankBase + kBankBytes;
    // With the bank ending at 0x40000, 0x2000 bytes due at 0x3F000 would reach 0x41000, so they go
    // to 0x40000 instead.
    if (loader.UploadAddress + length > bank_end && loader.UploadAddress < bank_end) {
      loader.BankBase += kBankBytes;
      loader.UploadAddress = loader.BankBase;
    }
    sample.CardAddress = loader.UploadAddress;
    if (length == 0) continue;
    // Each block must fit the I/O buffer and WriteDramBlock's 16-bit count. A sample of 10,000
    // bytes goes up as 4,096, 4,096 and 1,808.
    constexpr uint32_t kBlock = 4096;
    for (uint32_t done = 0; done < length;) {
      const uint32_t block = std::min(kBlock, length - done);
      ReadOrStop(player, file, block);
      WriteDramBlock(card, static_cast<uint16_t>(block), loader.IoBuffer.data(),
                     loader.UploadAddress);
      done += block;
    }
    // The loop's first byte right after the data and after the loop end, so the voice's
    // interpolation reads the loop's continuation at the wrap.
    if (sample.Looped()) {
      // Fetched back from the card, because the I/O buffer now holds only the sample's last block.
      const uint8_t b = PeekDram(card, sample.CardAddress + sample.LoopStart);
      PokeDram(card, loader.UploadAddress, b);
      PokeDram(card, sample.CardAddress + sample.LoopEnd + 1, b);
      loader.UploadAddress += 1;
    }
  }
}

}  // namespace

// Loaded turns true only at the very end, so after a failure or a thrown ProgramExit it stays
// false. It is the flag to test after a load, since LoadResult keeps the code of an earlier
// failure.
void LoadModule(Player& player, std::string_view name, bool announce) {
  Song& song = player.Song;
  LoaderState& loader = player.Loader;
  platform::Machine& machine = player.Card.Machine;
  player.Loaded = false;
  loader.BankBase = 0;

  uint16_t error = 0;
  std::optional<platform::DataFile> file = machine.dos.Open(name, error);
  if (!file) {
    loader.LoadResult = kLoadUnreadable;
    return;
  }
  const uint32_t got = file->Read(loader.IoBuffer.data(), kHeaderBytes);
  if (got < kHeaderBytes) {
    loader.LoadResult = kLoadUnreadable;
    return;
  }
  const Bytes header{loader.IoBuffer.data(), got};

  const Form form = IdentifyForm(header);
  // Up to here the song is untouched, so these first refusals leave its old contents in place.
  if (form.Channels > kMaxChannels) {
    loader.LoadResult = kLoadTooManyChannels;
    return;
  }
  if (form.Known) {
    song.SongLength = header.U8(kTaggedSongLength);
    for (int k = 0; k < 128; ++k) song.OrderList[k] = header.U8(kTaggedOrderList + k);
  } else {
    for (int k = 0; k < 128; ++k) song.OrderList[k] = header.U8(kUntaggedOrderList + k);
    song.SongLength = header.U8(kUntaggedSongLength);
    // The header read took more than an untagged header holds and ran into the pattern data; go
    // back to where that begins.
    file->Seek(kUntaggedHeaderBytes);
  }
  song.ChannelCount = form.Channels;
  song.SampleCount = form.Samples;

  for (SampleHeader& sample : song.Samples) {
    // Clearing would zero the card address as well; it is kept until UploadSamples assigns a new
    // one.
    const uint32_t card_address = sample.CardAddress;
    ClearSampleHeader(sample);
    sample.CardAddress = card_address;
  }
  for (int s = 1; s <= song.SampleCount; ++s) {
    ParseSampleHeader(header, kSampleRecords + kSampleRecordBytes * static_cast<size_t>(s - 1),
                      song.Samples[s]);
  }

  // Every stored entry counts, played or not.
  uint8_t highest = 0;
  for (int k = 0; k < 128; ++k) highest = std::max(highest, song.OrderList[k]);
  // Patterns has 128 slots, so 127 is the highest usable entry and gives a count of 128.
  if (highest > 127) {
    loader.LoadResult = kLoadUnreadable;
    return;
  }
  song.PatternCount = static_cast<uint16_t>(highest + 1);

  // 64 rows of 4 bytes make 256 bytes a channel: 1,024 for 4 channels, 2,048 for 8.
  const uint32_t pattern_bytes = song.ChannelCount * 256u;
  for (int p = 0; p < song.PatternCount; ++p) {
    try {
      song.Patterns[p] = std::make_unique<PatternBlock>();
    } catch (const std::bad_alloc&) {
      loader.LoadResult = kLoadNoMemory;
      // The allocation for p failed, so this load has made only blocks 0 to p - 1.
      ReleasePatterns(song, p);
      return;
    }
    ReadOrStop(player, *file, pattern_bytes);
    DecodePattern(Bytes{loader.IoBuffer.data(), pattern_bytes}, song.ChannelCount,
                  *song.Patterns[p]);
  }

  UploadSamples(player, *file);

  if (announce) machine.dos.Write("\n");
  player.Loaded = true;
}

// Puts the upload address and bank back to the start, so the next module overwrites the old
// samples; LoadModule itself resets only the bank. The order list and counts stay, but NotePass
// then meets a null block and sets up no notes.
void FreeSong(Player& player) {
  Song& song = player.Song;
  ReleasePatterns(song, kMaxPatterns);
  player.Loader.UploadAddress = kFirstUploadAddress;
  for (SampleHeader& sample : song.Samples) ClearSampleHeader(sample);
  player.Loader.BankBase = 0;
  player.Loaded = false;
}

}  // namespace player
