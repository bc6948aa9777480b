// The module loader: forms and tags, sample headers, the pattern count, cells, the layout of
// sample data in card memory, failures and release.
#include <gtest/gtest.h>

#include "player_rig.h"

namespace {

using testing_module::Cell;
using testing_module::Module;
using testing_module::Sample;
using testing_player::Rig;

struct TagCase {
  std::string Tag;
  uint16_t Result;
  uint8_t Channels, Samples;
  bool Loaded;
};

class LoaderTag : public ::testing::TestWithParam<TagCase> {};

// The cell at row 63, channel 3 lies at a different offset for 4, 6 and 8 channels, so it shows
// that rows are split by the right channel count. In the 15-sample file offset 1080, where a tag
// would stand, falls inside pattern 0, whose zero bytes match no tag.
TEST_P(LoaderTag, TagGivesChannelsAndForm) {
  const TagCase& c = GetParam();
  Module module;
  module.Tag = c.Tag;
  module.SongLength = 2;
  module.Orders = {1, 0};
  module.Samples = {{8, 0, 64, 0, 0, {}}};
  module.Patterns[1] = {{0, 0, "428 01 ..."}, {63, 3, "--- -- F06"}};
  Rig rig;
  rig.Load(module);
  EXPECT_EQ(rig.player.Loader.LoadResult, c.Result);
  EXPECT_EQ(rig.player.Loaded, c.Loaded);
  if (!c.Loaded) return;
  const player::Song& song = rig.player.Song;
  EXPECT_EQ(song.ChannelCount, c.Channels);
  EXPECT_EQ(song.SampleCount, c.Samples);
  EXPECT_EQ(song.SongLength, 2);
  EXPECT_EQ(song.OrderList[0], 1);
  EXPECT_EQ(song.PatternCount, 2);
  EXPECT_EQ(song.Patterns[1]->At(0, 0).Period, 428);
  EXPECT_EQ(song.Patterns[1]->At(0, 0).Sample, 1);
  EXPECT_EQ(song.Patterns[1]->At(63, 3).Effect, 0xF);
  EXPECT_EQ(song.Patterns[1]->At(63, 3).Parameter, 6);
  EXPECT_EQ(song.Samples[1].Length, 16u);
  EXPECT_EQ(song.Samples[1].Name[0], 'a');
}

INSTANTIATE_TEST_SUITE_P(
    Tags, LoaderTag,
    ::testing::Values(TagCase{"M.K.", 0, 4, 31, true}, TagCase{"M!K!", 0, 4, 31, true},
                      TagCase{"6CHN", 0, 6, 31, true}, TagCase{"8CHN", 0, 8, 31, true},
                      TagCase{"", 0, 4, 15, true},
                      TagCase{"12CH", player::kLoadTooManyChannels, 0, 0, false}));

TEST(Loader, UnknownTagReadsTheFifteenSampleForm) {
  // A 31-sample layout whose tag is not known: the order list is taken from offset 472 and
  // the song length from 470, both inside sample header 16 of the file.
  Module module;
  module.Tag = "FLT4";
  std::vector<uint8_t> bytes = module.Bytes();
  // Sample header 16 starts at 20 + 15 x 30 = 470, just where the 15-sample form keeps its song
  // length. The order entries after 473 fall on zero bytes of unused headers, so the highest entry
  // is 1 and two patterns are expected.
  bytes[470] = 3;
  bytes[472] = 0;
  bytes[473] = 1;
  bytes.resize(600 + 2 * 1024);  // two patterns from 600, no sample data
  Rig rig;
  rig.Load(bytes);
  EXPECT_TRUE(rig.player.Loaded);
  EXPECT_EQ(rig.player.Song.SampleCount, 15);
  EXPECT_EQ(rig.player.Song.ChannelCount, 4);
  EXPECT_EQ(rig.player.Song.SongLength, 3);
  EXPECT_EQ(rig.player.Song.PatternCount, 2);
  // Patterns from offset 600: the bytes at 600.. become cell (0, 0) of pattern 0.
  EXPECT_EQ(rig.player.Song.Patterns[0]->At(0, 0).Period, ((bytes[600] & 0x0F) << 8) | bytes[601]);
}

TEST(Loader, LoopNormalisation) {
  struct Case {
    uint16_t Length, LoopStart, LoopLength;  // words
    uint32_t WantStart, WantEnd;             // bytes
    bool Looped;
  };
  // In bytes, start 4 and length 20 mean 8 to 48, cut to the sample's 20 bytes. Start 3 with
  // length 1 loses its start of 6 as well, so an unlooped sample has both loop ends at 0.
  const Case cases[] = {
      {10, 0, 1, 0, 0, false},   // a one-word loop is no loop
      {10, 0, 2, 0, 4, true},    // two words loop
      {10, 3, 1, 0, 0, false},   // loop start cleared with the loop
      {10, 4, 20, 8, 20, true},  // a loop past the end ends at the length
      {10, 0, 10, 0, 20, true},  // the whole sample
      {1, 0, 1, 0, 0, false},
  };
  Module module;
  for (const Case& c : cases)
    module.Samples.push_back({c.Length, 0, 64, c.LoopStart, c.LoopLength, {}});
  Rig rig;
  rig.Load(module);
  ASSERT_TRUE(rig.player.Loaded);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const player::SampleHeader& s = rig.player.Song.Samples[k + 1];
    EXPECT_EQ(s.LoopStart, cases[k].WantStart) << "sample " << k + 1;
    EXPECT_EQ(s.LoopEnd, cases[k].WantEnd) << "sample " << k + 1;
    EXPECT_EQ(s.Looped(), cases[k].Looped) << "sample " << k + 1;
  }
}

TEST(Loader, PatternCountFromAllStoredOrderEntries) {
  Module module;
  module.SongLength = 3;
  module.Orders = {0, 1, 2};
  Rig three;
  three.Load(module);
  EXPECT_EQ(three.player.Song.PatternCount, 3);

  // Entry 100 is never played but still counts: all ten patterns are read, so the sample data
  // after them is found where it is.
  module.Orders.resize(128, 0);
  // Counting only the three played entries would look for sample data at 1,084 + 3 x 1,024 = 4,156
  // instead of 1,084 + 10 x 1,024 = 11,324, and pattern bytes would reach the card as sound.
  module.Orders[100] = 9;
  module.Samples = {{4, 0, 64, 0, 0, {0x5A, 0x11, 0x22}}};
  module.Patterns[9] = {{5, 2, "214 01 ..."}};
  Rig ten;
  ten.Load(module);
  ASSERT_TRUE(ten.player.Loaded);
  EXPECT_EQ(ten.player.Song.PatternCount, 10);
  EXPECT_EQ(ten.player.Song.Patterns[9]->At(5, 2).Note, 25);
  const uint32_t a = ten.player.Song.Samples[1].CardAddress;
  EXPECT_EQ(ten.PeekCard(a), 0x5A);
  EXPECT_EQ(ten.PeekCard(a + 2), 0x22);
}

// Sample headers are taken over before the order list is checked, and the check comes before any
// pattern block exists. A rejected file thus leaves headers filled and pattern pointers null, a
// state FreeSong has to accept.
TEST(Loader, OrderEntryAbove127IsRejectedBeforeAnyPattern) {
  Module module;
  module.Orders = {0, 128};
  module.Samples = {{4, 3, 50, 0, 0, {}}};
  std::vector<uint8_t> bytes = module.Bytes();  // patterns are not needed: none is read
  Rig rig;
  rig.Load(bytes);
  EXPECT_EQ(rig.player.Loader.LoadResult, player::kLoadUnreadable);
  EXPECT_FALSE(rig.player.Loaded);
  EXPECT_EQ(rig.player.Song.Samples[1].Volume, 50);  // headers were parsed
  for (const auto& block : rig.player.Song.Patterns) EXPECT_EQ(block, nullptr);
  player::FreeSong(rig.player);  // releases nothing
  EXPECT_EQ(rig.player.Loader.UploadAddress, 16u);
}

// A missing, empty or too short file only sets the result code and returns, whereas a file that
// breaks off after its header ends the program with a read error.
TEST(Loader, MissingOrShortFileGivesResult2) {
  Rig missing;
  missing.Load(std::vector<uint8_t>{});
  missing.machine.dos.SetMemoryFile("1", {});  // an empty file
  player::LoadModule(missing.player, "1", false);
  EXPECT_EQ(missing.player.Loader.LoadResult, player::kLoadUnreadable);
  player::LoadModule(missing.player, "no such file", false);
  EXPECT_EQ(missing.player.Loader.LoadResult, player::kLoadUnreadable);

  Rig short_file;
  // One byte less than the 1,084 that reach to the end of the tag. The 600-byte header of the
  // 15-sample form would fit, but the file is refused all the same.
  short_file.Load(std::vector<uint8_t>(1083, 0));
  EXPECT_EQ(short_file.player.Loader.LoadResult, player::kLoadUnreadable);
  EXPECT_EQ(short_file.player.Song.PatternCount, 0);
}

// Periods are stored as read: 428 is numbered note 13, while 427 matches no note and keeps its
// period with note 0. Limits apply only when a row plays, so 1200 and sample 255 stay in the cell,
// although the engine lowers that period to 1000 and ignores sample numbers above 31.
TEST(Loader, CellsKeepTheirPeriodAndNumberTheNote) {
  Module module;
  module.Patterns[0] = {
      {0, 0, "428 01 C40"}, {0, 1, "427 31 E58"}, {1, 0, "1200 -- ..."}, {1, 1, "--- 255 ..."}};
  Rig rig;
  rig.Load(module);
  const player::PatternBlock& p = *rig.player.Song.Patterns[0];
  EXPECT_EQ(p.At(0, 0).Note, 13);
  EXPECT_EQ(p.At(0, 1).Note, 0);
  EXPECT_EQ(p.At(0, 1).Period, 427);
  EXPECT_EQ(p.At(0, 1).Sample, 31);
  EXPECT_EQ(p.At(0, 1).Effect, 0xE);
  EXPECT_EQ(p.At(0, 1).Parameter, 0x58);
  EXPECT_EQ(p.At(1, 0).Period, 1200);
  EXPECT_EQ(p.At(1, 1).Sample, 255);  // stored as read
}

TEST(Loader, CardLayoutOfTwoSamples) {
  Module module;
  module.Samples = {{5, 0, 64, 0, 0, {}}, {3, 0, 64, 0, 3, {0x71, 0x72, 0x73, 0x74, 0x75, 0x76}}};
  Rig rig;
  player::DetectCard(rig.player.Card);
  player::InitCard(rig.player.Card);
  player::PrepareSong(rig.player);
  rig.machine.dos.SetMemoryFile("1", module.Bytes());
  rig.machine.RecordPorts(&rig.log);
  player::LoadModule(rig.player, "1", false);
  rig.machine.RecordPorts(nullptr);
  ASSERT_TRUE(rig.player.Loaded);

  const auto& s = rig.player.Song.Samples;
  // Two zero bytes precede each sample, empty ones and entry 0 included. From 16 that gives 18,
  // then 20, and after ten data bytes 20 + 10 + 2 = 32. A looped sample takes one byte more, so
  // the next lies at 32 + 6 + 1 + 2 = 41.
  EXPECT_EQ(s[0].CardAddress, 18u);
  EXPECT_EQ(s[1].CardAddress, 20u);
  EXPECT_EQ(s[2].CardAddress, 32u);
  EXPECT_EQ(s[3].CardAddress, 41u);  // zero bytes at 39 and 40
  EXPECT_EQ(rig.player.Loader.UploadAddress, 16u + 2 * 32 + 10 + 6 + 1);

  // The loop copy goes to 38 and to 39 (loop end + 1); sample 3's first zero byte then
  // lands on 39 again.
  const auto writes = testing_player::DecodeMemoryWrites(rig.log);
  std::vector<std::pair<uint32_t, uint8_t>> around;
  for (const auto& w : writes) {
    if (w.first >= 36 && w.first <= 40) around.push_back(w);
  }
  // The byte at the loop end repeats the loop's first byte, 71h, because the card interpolates
  // towards the following byte while playing; a zero left there would disturb the sound at each
  // turn of the loop.
  const std::vector<std::pair<uint32_t, uint8_t>> expected = {{36, 0x75}, {37, 0x76}, {38, 0x71},
                                                              {39, 0x71}, {39, 0},    {40, 0}};
  EXPECT_EQ(around, expected);
  EXPECT_EQ(rig.PeekCard(20), 1);
  EXPECT_EQ(rig.PeekCard(29), 10);
  EXPECT_EQ(rig.PeekCard(30), 0);
  EXPECT_EQ(rig.PeekCard(38), 0x71);
}

TEST(Loader, LongSamplesStayWholeAndMoveToTheNextBank) {
  // Two samples of 65,535 words: lengths above 65,535 bytes stay whole, and the second one,
  // which would run over 40000h, starts there instead.
  Module module;
  std::vector<uint8_t> second(8, 0);
  second[0] = 0xB1;
  second[7] = 0xB8;
  module.Samples = {
      {65535, 0, 64, 0, 0, {}}, {65535, 0, 64, 0, 0, second}, {4, 0, 64, 0, 0, {0xC1}}};
  Rig rig;
  rig.Load(module);
  ASSERT_TRUE(rig.player.Loaded);
  const auto& s = rig.player.Song.Samples;
  EXPECT_EQ(s[1].Length, 131070u);
  EXPECT_EQ(s[1].CardAddress, 20u);
  // Placed directly after the first, this sample would start at 20 + 131,070 + 2 = 131,092 and end
  // at 262,162, which is 18 bytes past 40000h = 262,144. Its address is the bank start itself, not
  // two bytes further on; the third sample again follows the usual spacing.
  EXPECT_EQ(s[2].CardAddress, 0x40000u);
  EXPECT_EQ(rig.PeekCard(0x40000), 0xB1);
  EXPECT_EQ(rig.PeekCard(0x40007), 0xB8);
  EXPECT_EQ(s[3].CardAddress, 0x40000u + 131070 + 2);
  EXPECT_EQ(rig.PeekCard(s[3].CardAddress), 0xC1);
  EXPECT_EQ(rig.player.Loader.BankBase, 0x40000u);
}

TEST(Loader, TruncatedFileStopsWithTheReadErrorReport) {
  Module module;
  module.SongLength = 2;
  module.Orders = {0, 1};
  module.Samples = {{100, 0, 64, 0, 0, {}}};
  const std::vector<uint8_t> whole = module.Bytes();
  const size_t patterns_end = 1084 + 2 * 1024;
  // These sizes leave no pattern data, one byte too few for the first pattern, no sample data, and
  // one byte too few for the 200-byte sample. The header is complete each time, so the failure
  // comes from a later read and stops the program instead of setting a result code.
  for (size_t size : {size_t{1084}, size_t{1084 + 1023}, patterns_end, patterns_end + 199}) {
    Rig rig;
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    try {
      rig.Load(bytes);
      ADD_FAILURE() << "no stop at " << size << " bytes";
    } catch (const platform::ProgramExit& exit) {
      EXPECT_EQ(exit.Status, 100) << size;
    }
    EXPECT_EQ(rig.host.Text, "Runtime error 100 at 0F2A:03C4.\n") << size;
    EXPECT_FALSE(rig.player.Loaded);
  }
}

// The whole host text is compared, so with announcing on the loader may print a single line end
// and nothing more.
TEST(Loader, AnnounceWritesOneLineEnd) {
  Module module;
  Rig rig;
  player::PrepareSong(rig.player);
  rig.machine.dos.SetMemoryFile("1", module.Bytes());
  player::LoadModule(rig.player, "1", true);
  EXPECT_EQ(rig.host.Text, "\n");
}

// Resetting the upload address and bank lets the next load lay out samples from 16 again.
// PatternCount stays 2 although the blocks are gone, so after a release it does not tell which
// pattern pointers can be used.
TEST(Loader, FreeSongReleasesPatternsAndClearsSamples) {
  Module module;
  module.SongLength = 2;
  module.Orders = {0, 1};
  module.Samples = testing_player::DefaultSamples();
  Rig rig;
  rig.Load(module);
  ASSERT_TRUE(rig.player.Loaded);
  player::FreeSong(rig.player);
  EXPECT_FALSE(rig.player.Loaded);
  for (const auto& block : rig.player.Song.Patterns) EXPECT_EQ(block, nullptr);
  for (const auto& s : rig.player.Song.Samples) {
    EXPECT_EQ(s.CardAddress, 0u);
    EXPECT_EQ(s.Length, 0u);
    EXPECT_EQ(s.Volume, 0);
    EXPECT_EQ(s.Name[0], 0);
  }
  EXPECT_EQ(rig.player.Loader.UploadAddress, 16u);
  EXPECT_EQ(rig.player.Loader.BankBase, 0u);
  EXPECT_EQ(rig.player.Song.PatternCount, 2);  // kept
  EXPECT_EQ(rig.player.Song.OrderList[1], 1);  // kept
}

}  // namespace
