// Tests of the generated data files, read back with small readers of their own: the module's
// layout and form, the objects' geometry and vertex order, the picture's encoding and logo.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<uint8_t> ReadData(const std::string& name) {
  std::ifstream in(std::string(QUAXEL_DATA_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// --- module ---------------------------------------------------------------------------------

constexpr std::array<int, 36> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320,
    302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

struct ModCell {
  int Period, Sample, Effect, Parameter;
};

struct ModSample {
  std::string Name;
  int Length, Finetune, Volume, LoopStart, LoopLength;  // bytes
};

struct Mod {
  int Channels = 0;
  int SongLength = 0;
  std::array<int, 128> Order{};
  std::vector<ModSample> Samples;  // 1..31 at 0..30
  size_t PatternOffset = 0;
  const std::vector<uint8_t>* Bytes = nullptr;

  ModCell At(int position, int row, int channel) const {
    const size_t o = PatternOffset +
                     static_cast<size_t>(((Order[position] * 64 + row) * Channels + channel) * 4);
    const auto& b = *Bytes;
    return {(b[o] & 0x0F) << 8 | b[o + 1], (b[o] & 0xF0) | (b[o + 2] >> 4), b[o + 2] & 0x0F,
            b[o + 3]};
  }
  // The sample number whose name is given, 0 if none.
  int SampleNamed(const std::string& name) const {
    for (size_t s = 0; s < Samples.size(); ++s) {
      if (Samples[s].Name == name) return static_cast<int>(s) + 1;
    }
    return 0;
  }
};

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = ReadData("1");
    ASSERT_GE(bytes_.size(), 1084u) << "module 1 missing or short";
    const auto be16 = [&](size_t o) { return bytes_[o] << 8 | bytes_[o + 1]; };
    const std::string tag(bytes_.begin() + 1080, bytes_.begin() + 1084);
    const std::map<std::string, int> tags = {{"M.K.", 4}, {"6CHN", 6}, {"8CHN", 8}};
    ASSERT_TRUE(tags.count(tag)) << "tag " << tag;
    mod_.Channels = tags.at(tag);
    mod_.SongLength = bytes_[950];
    int highest = 0;
    for (int k = 0; k < 128; ++k) highest = std::max(highest, mod_.Order[k] = bytes_[952 + k]);
    patterns_ = highest + 1;
    for (int s = 0; s < 31; ++s) {
      const size_t h = 20 + 30 * static_cast<size_t>(s);
      std::string name(bytes_.begin() + static_cast<long>(h),
                       bytes_.begin() + static_cast<long>(h) + 22);
      name.resize(name.find('\0') == std::string::npos ? 22 : name.find('\0'));
      mod_.Samples.push_back({name, be16(h + 22) * 2, bytes_[h + 24], bytes_[h + 25],
                              be16(h + 26) * 2, be16(h + 28) * 2});
    }
    mod_.PatternOffset = 1084;
    mod_.Bytes = &bytes_;
  }
  std::vector<uint8_t> bytes_;
  Mod mod_;
  int patterns_ = 0;
};

TEST_F(ModuleTest, LayoutAddsUpAndSamplesAreSound) {
  EXPECT_EQ(mod_.SongLength, 16);
  size_t sample_bytes = 0;
  for (const ModSample& s : mod_.Samples) {
    sample_bytes += static_cast<size_t>(s.Length);
    EXPECT_LE(s.Volume, 64) << s.Name;
    EXPECT_EQ(s.Finetune, 0) << s.Name;
    if (s.LoopLength > 2) {
      // The loader copies the loop's first byte just past the loop end: a loop that stopped
      // short of the sample's end would have a data byte overwritten.
      EXPECT_EQ(s.LoopStart + s.LoopLength, s.Length) << s.Name;
    }
  }
  EXPECT_EQ(bytes_.size(),
            1084 + static_cast<size_t>(patterns_) * 64 * 4 * static_cast<size_t>(mod_.Channels) +
                sample_bytes);
  // Card memory from address 16: two zero bytes per sample slot and one after each loop.
  EXPECT_LT(16 + sample_bytes + 3 * 32, 192u * 1024)
      << "sample memory should stay well under 256 KB";
}

TEST_F(ModuleTest, CellsUseTableNotesDefinedSamplesAndNoTempoCommand) {
  for (int p = 0; p < mod_.SongLength; ++p) {
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < mod_.Channels; ++c) {
        const ModCell cell = mod_.At(p, r, c);
        SCOPED_TRACE("position " + std::to_string(p) + " row " + std::to_string(r) + " channel " +
                     std::to_string(c));
        if (cell.Period != 0) {
          EXPECT_NE(std::find(kPeriods.begin(), kPeriods.end(), cell.Period), kPeriods.end());
        }
        if (cell.Sample != 0) {
          ASSERT_LE(cell.Sample, 31);
          EXPECT_GT(mod_.Samples[static_cast<size_t>(cell.Sample - 1)].Length, 2);
        }
        if (cell.Effect == 0x9 && cell.Sample != 0) {
          EXPECT_LT(cell.Parameter * 256, mod_.Samples[static_cast<size_t>(cell.Sample - 1)].Length)
              << "sample offset beyond the sample";
        }
        if (cell.Effect == 0xF) {
          // Speed 6 only: a tempo command (above 32) would take the clock from the viewer's
          // answer, F00 would halt the show for good.
          EXPECT_EQ(cell.Parameter, 6);
        }
        if (cell.Effect == 0x0 && cell.Parameter != 0 && cell.Period != 0) {
          const int note =
              static_cast<int>(std::find(kPeriods.begin(), kPeriods.end(), cell.Period) -
                               kPeriods.begin()) +
              1;
          EXPECT_LE(note + std::max(cell.Parameter >> 4, cell.Parameter & 15), 36)
              << "arpeggio leaves the table";
        }
      }
    }
  }
}

// Walks the song row by row as the tick engine does (position jumps, pattern breaks, the
// wrap at the song's end) and checks that positions 0..14 each play all 64 rows in order,
// up to and including row 53 of position 14 where the last scene ends.
TEST_F(ModuleTest, PlaysStraightThroughToTheLastSceneEnd) {
  int position = 0, row = 0;
  std::vector<std::pair<int, int>> played;
  for (int step = 0; step < 16 * 64 && !(position == 14 && row == 53); ++step) {
    played.emplace_back(position, row);
    int next_position = position, next_row = row + 1;
    for (int c = 0; c < mod_.Channels; ++c) {
      const ModCell cell = mod_.At(position, row, c);
      if (cell.Effect == 0xB && cell.Parameter < mod_.SongLength)
        next_position = cell.Parameter, next_row = 0;
      if (cell.Effect == 0xD) {
        next_position = position + 1, next_row = (cell.Parameter >> 4) * 10 + (cell.Parameter & 15);
      }
    }
    if (next_row > 63) ++next_position, next_row = 0;
    if (next_position >= mod_.SongLength) next_position = 0;
    position = next_position, row = next_row;
  }
  ASSERT_EQ(played.size(), 14u * 64 + 53)
      << "the song does not run straight to position 14, row 53";
  for (size_t k = 0; k < played.size(); ++k) {
    EXPECT_EQ(played[k], std::make_pair(static_cast<int>(k / 64), static_cast<int>(k % 64)));
  }
}

// A cell that starts a note (a tone portamento only sets a goal).
bool StartsNote(const ModCell& cell) {
  return cell.Period != 0 && cell.Effect != 0x3 && cell.Effect != 0x5;
}

// The music is written to the picture: the tunnel's background flashes on rows 2, 6, 10, ...
// of position 2, where the open hat, the bass and more land while odd rows start nothing;
// position 9 opens on a white flash, the closing chord starts as the shake scene ends at
// row 53 of position 14.
TEST_F(ModuleTest, HitsLandWhereThePictureChanges) {
  const int open_hat = mod_.SampleNamed("openhat");
  const int crash = mod_.SampleNamed("crash");
  const int hit = mod_.SampleNamed("hit");
  const int bass = mod_.SampleNamed("bass");
  ASSERT_TRUE(open_hat && crash && hit && bass);
  const auto starts = [&](int position, int row, int sample) {
    for (int c = 0; c < mod_.Channels; ++c) {
      const ModCell cell = mod_.At(position, row, c);
      if (cell.Sample == sample && StartsNote(cell)) return true;
    }
    return false;
  };
  for (int row = 0; row < 64; ++row) {
    EXPECT_EQ(starts(2, row, open_hat), row % 4 == 2) << "tunnel row " << row;
    int notes = 0;
    for (int c = 0; c < mod_.Channels; ++c) notes += StartsNote(mod_.At(2, row, c));
    if (row % 2 == 1) {
      EXPECT_EQ(notes, 0) << "a note masks the off-beat: tunnel row " << row;
    }
    if (row % 4 == 2) {
      EXPECT_TRUE(starts(2, row, bass)) << "tunnel row " << row;
      EXPECT_GE(notes, 3) << "tunnel row " << row;
    }
  }
  EXPECT_TRUE(starts(9, 0, crash));
  EXPECT_TRUE(starts(9, 0, hit));
  EXPECT_TRUE(starts(14, 53, crash));
  int notes = 0;
  for (int c = 0; c < mod_.Channels; ++c) notes += mod_.At(14, 53, c).Period != 0;
  EXPECT_GE(notes, 6) << "the closing chord";
}

// The player leaves a channel at the last vibrato offset when the vibrato stops: the score
// must end every vibrato on a new note, or follow it with a row that sets the pitch from the
// channel's period again (E1y, E2y, an arpeggio, a slide) or silences the voice. Walks the song
// in order, across pattern ends and the wrap to the start, and names every row on which a
// channel would sound detuned.
TEST_F(ModuleTest, NoNoteIsHeldDetunedAfterAVibrato) {
  struct Voice {
    bool Detuned = false, Muted = true;
    int Sample = 0;
  };
  std::vector<Voice> voices(static_cast<size_t>(mod_.Channels));
  std::vector<std::string> held;
  for (int pass = 0; pass < 2; ++pass) {
    for (int p = 0; p < mod_.SongLength; ++p) {
      for (int r = 0; r < 64 && !(pass == 1 && p > 0); ++r) {
        for (int c = 0; c < mod_.Channels; ++c) {
          const ModCell cell = mod_.At(p, r, c);
          Voice& v = voices[static_cast<size_t>(c)];
          const int x = cell.Parameter >> 4, y = cell.Parameter & 15;
          const bool portamento = cell.Effect == 0x3 || cell.Effect == 0x5;
          const bool cut = cell.Effect == 0xE && x == 0xC;
          bool restart = cell.Period != 0 && !portamento;
          if (cell.Sample != 0) {
            restart = restart || cell.Sample != v.Sample;
            v.Sample = cell.Sample;
            v.Muted = false;
          }
          const bool vibrato = cell.Effect == 0x4 || cell.Effect == 0x6;
          const bool restore = (cell.Effect == 0xE && (x == 0x1 || x == 0x2)) ||
                               (cell.Effect == 0x0 && cell.Parameter != 0) ||
                               (cell.Effect >= 0x1 && cell.Effect <= 0x3) || cell.Effect == 0x5;
          if (restart) v.Detuned = false, v.Muted = false;
          if (cell.Effect == 0xC) v.Muted = cell.Parameter == 0;
          if (cell.Effect == 0xA || cell.Effect == 0x6 ||
              (cell.Effect == 0xE && (x == 0xA || x == 0xB))) {
            v.Muted = false;  // a volume write makes a cut voice heard again
          }
          if (cut && y == 0) v.Muted = true;
          if (v.Detuned && !restart && !vibrato && !restore && !v.Muted) {
            held.push_back("position " + std::to_string(p) + " row " + std::to_string(r) +
                           " channel " + std::to_string(c + 1));
          }
          if (cut) v.Muted = true;
          if (vibrato) v.Detuned = true;
          if (restore) v.Detuned = false;
        }
      }
    }
  }
  std::string list;
  for (const std::string& h : held) list += "\n  " + h;
  EXPECT_TRUE(held.empty()) << held.size() << " rows hold a note detuned after a vibrato:"
                            << list;
}

// The stereo picture: the channels start at pans 3, 11, 11, 3, 3, 11, 11, 3 and E8y moves
// them. Kick and bass always play in the middle (7 or 8), lead, pads, arpeggio, bells and
// hats well to one side.
TEST_F(ModuleTest, KickAndBassCentredThePartsApart) {
  struct Part {
    const char* Name;
    bool Centred;
  };
  const std::vector<Part> parts = {{"kick", true},       {"bass", true},     {"lead", false},
                                   {"padminor", false},  {"padmajor", false}, {"pluck", false},
                                   {"bell", false},      {"closedhat", false}, {"openhat", false}};
  std::array<int, 8> pan = {3, 11, 11, 3, 3, 11, 11, 3};
  std::array<int, 8> sample{};
  std::map<std::string, int> notes;
  for (int p = 0; p < mod_.SongLength; ++p) {
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < mod_.Channels; ++c) {
        const ModCell cell = mod_.At(p, r, c);
        const size_t k = static_cast<size_t>(c);
        if (cell.Effect == 0xE && (cell.Parameter >> 4) == 0x8) pan[k] = cell.Parameter & 15;
        if (cell.Sample != 0) sample[k] = cell.Sample;
        if (!StartsNote(cell)) continue;
        for (const Part& part : parts) {
          if (sample[k] != mod_.SampleNamed(part.Name)) continue;
          ++notes[part.Name];
          SCOPED_TRACE(std::string(part.Name) + " at position " + std::to_string(p) + " row " +
                       std::to_string(r) + " channel " + std::to_string(c + 1));
          if (part.Centred) {
            EXPECT_TRUE(pan[k] == 7 || pan[k] == 8) << "pan " << pan[k];
          } else {
            EXPECT_TRUE(pan[k] <= 4 || pan[k] >= 11) << "pan " << pan[k];
          }
        }
      }
    }
  }
  for (const Part& part : parts) EXPECT_GT(notes[part.Name], 0) << part.Name;
}

// --- objects --------------------------------------------------------------------------------

struct Object {
  int V = 0, F = 0;                                   // as stored: V counts one spare record
  std::vector<std::array<int, 3>> Vertices, Normals;  // records 1..V-1
  std::vector<std::array<int, 3>> Faces;
};

Object ReadObject(const std::string& name) {
  const std::vector<uint8_t> b = ReadData(name);
  Object o;
  if (b.size() < 29) return o;
  const auto u16 = [&](size_t at) { return b[at] | b[at + 1] << 8; };
  const auto s16 = [&](size_t at) { return static_cast<int>(static_cast<int16_t>(u16(at))); };
  o.V = u16(21), o.F = u16(23);
  // Vertex record n at 23 + 6n, face record n after the vertices, normal n after the faces.
  if (b.size() < 23 + 12 * static_cast<size_t>(o.V) + 6 * static_cast<size_t>(o.F)) return Object{};
  for (int n = 1; n < o.V; ++n) {
    const size_t v = 23 + 6 * static_cast<size_t>(n);
    const size_t m = 23 + 6 * static_cast<size_t>(o.V + o.F + n);
    o.Vertices.push_back({s16(v), s16(v + 2), s16(v + 4)});
    o.Normals.push_back({s16(m), s16(m + 2), s16(m + 4)});
  }
  for (int n = 1; n <= o.F; ++n) {
    const size_t f = 23 + 6 * static_cast<size_t>(o.V + n);
    o.Faces.push_back({u16(f), u16(f + 2), u16(f + 4)});
  }
  return o;
}

using Vec = std::array<double, 3>;
Vec Sub(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  return {static_cast<double>(a[0] - b[0]), static_cast<double>(a[1] - b[1]),
          static_cast<double>(a[2] - b[2])};
}
Vec Cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

class ObjectTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ObjectTest, ClosedOutwardSmoothAndInsideTheArraysOfObjectTwo) {
  const Object o = ReadObject(GetParam());
  const Object largest = ReadObject("2");
  ASSERT_GE(o.V, 4) << "object " << GetParam() << " missing or short";
  EXPECT_LE(o.F, 6002);
  EXPECT_LE(o.V, largest.V);
  EXPECT_LE(o.F, largest.F);
  std::map<std::pair<int, int>, int> edges;
  double volume = 0;
  int inward = 0;
  for (const auto& f : o.Faces) {
    for (int i : f) ASSERT_LE(i, o.V - 2) << "face index beyond the usable vertices";
    for (int k = 0; k < 3; ++k)
      ++edges[{f[static_cast<size_t>(k)], f[static_cast<size_t>((k + 1) % 3)]}];
    const auto& a = o.Vertices[static_cast<size_t>(f[0])];
    const auto& b = o.Vertices[static_cast<size_t>(f[1])];
    const auto& c = o.Vertices[static_cast<size_t>(f[2])];
    const Vec n = Cross(Sub(b, a), Sub(c, a));
    volume += a[0] * n[0] + a[1] * n[1] + a[2] * n[2];
    double agree = 0;
    for (int i : f) {
      for (size_t k = 0; k < 3; ++k) agree += n[k] * o.Normals[static_cast<size_t>(i)][k];
    }
    inward += agree < 0;
  }
  // Closed and consistently turned: every edge once each way.
  for (const auto& [edge, count] : edges) {
    ASSERT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second;
    ASSERT_EQ(edges.count({edge.second, edge.first}), 1u)
        << "open edge " << edge.first << "-" << edge.second;
  }
  EXPECT_GT(volume, 0) << "faces turn inward";
  EXPECT_EQ(inward, 0) << "faces whose vertex normals point against the surface";
  for (const auto& n : o.Normals) {
    EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 120, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Objects, ObjectTest,
                         ::testing::Values("2", "3", "4", "5", "6", "7", "8", "9"));

double Radius(const Object& o) {
  double r = 0;
  for (const auto& v : o.Vertices)
    r = std::max(r, std::sqrt(1.0 * v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  return r;
}

// Sizes fit the scenes' distances: "4" is the tunnel's small one, the others fill a good part
// of the screen at -400 .. -500 without overflowing it.
TEST(Objects, SizesFitTheirScenes) {
  EXPECT_LE(Radius(ReadObject("4")), 60);
  for (const char* name : {"2", "3", "5", "6", "7", "8", "9"}) {
    EXPECT_GE(Radius(ReadObject(name)), 100) << name;
    EXPECT_LE(Radius(ReadObject(name)), 150) << name;
  }
}

// Each scene picks LightMap 1 or 2 per face from bits of one vertex index: both maps must
// take a good share of the faces, or the stripes and checks would not show.
TEST(Objects, LightMapChoiceSplitsTheFaces) {
  struct Choice {
    const char* Name;
    int Slot, Mask;
  };
  for (const Choice& c : {Choice{"2", 0, 1}, Choice{"3", 0, 1}, Choice{"4", 0, 1},
                          Choice{"5", 1, 1}, Choice{"6", 0, 1}, Choice{"7", 1, 1},
                          Choice{"7", 1, 8}, Choice{"8", 2, 2}, Choice{"9", 0, 4}}) {
    const Object o = ReadObject(c.Name);
    ASSERT_GT(o.F, 0) << c.Name;
    int first = 0;
    for (const auto& f : o.Faces) first += (f[static_cast<size_t>(c.Slot)] & c.Mask) == c.Mask;
    const double share = static_cast<double>(first) / o.F;
    EXPECT_GT(share, 0.3) << c.Name << " slot " << c.Slot << " mask " << c.Mask;
    EXPECT_LT(share, 0.7) << c.Name << " slot " << c.Slot << " mask " << c.Mask;
  }
}

// --- picture --------------------------------------------------------------------------------

TEST(Picture, RunLengthEncodedLogoInTheUpperPalette) {
  const std::vector<uint8_t> b = ReadData("ja.pcx");
  ASSERT_GT(b.size(), 128u + 769u);
  const auto u16 = [&](size_t at) { return b[at] | b[at + 1] << 8; };
  EXPECT_EQ(b[3], 8) << "bits per pixel";
  const int width = u16(8) - u16(4) + 1, height = u16(10) - u16(6) + 1;
  EXPECT_EQ(width, 320);
  EXPECT_GE(height, 50);
  EXPECT_EQ(u16(66), width) << "bytes per line";
  ASSERT_EQ(b[b.size() - 769], 12) << "palette marker";
  // Decode line by line; no run may cross a line's end.
  std::vector<uint8_t> pixels;
  size_t at = 128;
  for (int y = 0; y < height; ++y) {
    int x = 0;
    while (x < width) {
      ASSERT_LT(at + 1, b.size() - 769);
      int count = 1;
      uint8_t value = b[at++];
      if (value >= 0xC0) count = value & 0x3F, value = b[at++];
      ASSERT_GE(count, 1);
      ASSERT_LE(x + count, width) << "run across the end of line " << y;
      pixels.insert(pixels.end(), static_cast<size_t>(count), value);
      x += count;
    }
  }
  EXPECT_EQ(at, b.size() - 769) << "data ends where the palette block begins";
  int drawn = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t p = pixels[static_cast<size_t>(y * width + x)];
      if (x < 220 && y >= 1 && y <= 49) {
        // The intro draws only this part, colour 0 transparent, in the entries it fades up.
        if (p != 0) {
          EXPECT_TRUE(p >= 129 && p <= 254) << "pixel " << x << "," << y << " = " << int(p);
        }
        drawn += p != 0;
      } else {
        EXPECT_EQ(p, 0) << "pixel " << x << "," << y << " lies outside the part the intro shows";
      }
    }
  }
  EXPECT_GT(drawn, 220 * 49 / 5) << "the logo covers too little";
}

}  // namespace
