// The headless outputs: PNG frames, contact sheet, trace, WAV.
#include "host/outputs/recorder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/outputs/output_file.h"
#include "host/outputs/png.h"
#include "platform/fnv.h"
#include "platform/machine.h"
#include "video/palette.h"

namespace host {

// Tests whether the path is usable in three steps: an existing directory passes at once, anything
// else under that name fails, and a free name passes only if its parent is a directory. The calls
// take an error_code, so a path that cannot be examined counts as absent instead of throwing.
bool FrameSink::Check(const std::filesystem::path& directory, std::string& error) {
  if (directory.empty()) {
    error = "--frames needs a directory name";
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(directory, ec)) return true;
  // symlink_status looks at the link itself, so a dangling link counts as something already there;
  // mkdir would refuse that name too.
  if (std::filesystem::exists(std::filesystem::symlink_status(directory, ec))) {
    error = directory.string() + ": not a directory (--frames names a directory for the PNGs)";
    return false;
  }
  // A bare name such as "frames" has no parent part, so the current directory stands in for it.
  const std::filesystem::path parent =
      directory.has_parent_path() ? directory.parent_path() : std::filesystem::path(".");
  if (!std::filesystem::is_directory(parent, ec)) {
    error = parent.string() + ": no such directory (create it first)";
    return false;
  }
  return true;
}

bool FrameSink::Start(std::string& error) {
  std::error_code ec;
  if (std::filesystem::is_directory(directory_, ec)) {
    // A directory that takes no files (read-only) is said before the run, not at its
    // first frame.
    if (access(directory_.c_str(), W_OK | X_OK) != 0) {
      error = "cannot create frames in " + directory_.string() + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // mkdir makes one level only, which is why Check asks for the parent to be there.
  if (mkdir(directory_.c_str(), 0777) != 0) {
    error = "cannot create " + directory_.string() + ": " + std::strerror(errno);
    return false;
  }
  // Set only when this call made the directory, so that Discard leaves alone one that was there
  // before.
  made_directory_ = true;
  return true;
}

// Makes the PNG bytes that Refresh later finds in refresh.Work. Null means either that the step
// skips this refresh or that encoding failed; in the second case Refresh encodes again itself and
// can report the cause, which this const method cannot.
std::shared_ptr<const void> FrameSink::Prepare(const platform::Refresh& refresh) const {
  if (step_ > 1 && refresh.Index % static_cast<uint64_t>(step_) != 0) return nullptr;
  auto png = std::make_shared<std::vector<uint8_t>>();
  if (!EncodeFramePng(size_, refresh.Pixels, refresh.Dac, *png)) return nullptr;
  return png;
}

// Repeats the step test of Prepare, since a null Work does not tell a skipped refresh from one
// still to be encoded. With a step of 3, refreshes 0, 3, 6 and so on are written; a step of 1 or
// less takes every one and never reaches the modulo.
void FrameSink::Refresh(const platform::Refresh& refresh) {
  if (step_ > 1 && refresh.Index % static_cast<uint64_t>(step_) != 0) return;
  char name[32];
  // The name carries the refresh number, not a running count, so a step leaves gaps: refresh 42 is
  // frame-000042.png. Even a 20-digit number fits the 32 bytes.
  std::snprintf(name, sizeof name, "frame-%06llu.png", static_cast<unsigned long long>(refresh.Index));
  std::string error;
  // Compressed on a drawing thread when there are some; else here, as it comes.
  const auto* png = static_cast<const std::vector<uint8_t>*>(refresh.Work);
  if (png ? !WriteFileBytes(directory_ / name, *png, error)
          : !WriteFramePng(directory_ / name, size_, refresh.Pixels, refresh.Dac, error)) {
    Failure = error + " (the frames before it are complete)";
    return;
  }
  ++written_;
}

std::string FrameSink::Kept() const {
  return std::to_string(written_) + " frames in " + directory_.string();
}

void FrameSink::Discard() {
  std::error_code ec;
  // Only a directory of our own, and only while nothing is in it.
  if (made_directory_ && std::filesystem::is_empty(directory_, ec)) std::filesystem::remove(directory_, ec);
  made_directory_ = false;
}

bool ContactSheetSink::Start(std::string& error) {
  return CanCreate(path_, error);
}

void ContactSheetSink::Refresh(const platform::Refresh& refresh) {
  // Keep every stride-th refresh; when twice the cells are kept, drop every other one and
  // double the stride, so the kept frames stay evenly spaced over the whole run.
  if (seen_ == 0) first_index_ = refresh.Index;
  // Counts the refreshes this sink has seen rather than using their Index, so the first one is
  // kept wherever the run begins.
  const uint64_t n = seen_++;
  if (n % stride_ != 0) return;
  // The picture is reduced to RGB at once, with the palette of this very refresh, as a later one
  // may carry other colours. A cell takes 160 x 120 x 3 = 57,600 bytes.
  KeptFrame k{refresh.Index, refresh.Where.Position, refresh.Where.Row, std::vector<uint8_t>(kCellWidth * kCellHeight * 3)};
  uint8_t palette[768];
  video::ExpandDac(refresh.Dac, palette);
  // 4:3 in square pixels, as the monitor showed the 320 x 200 picture: every other column,
  // three rows for every five.
  for (int y = 0; y < kCellHeight; ++y) {
    for (int x = 0; x < kCellWidth; ++x) {
      // Integer division picks the source pixel: columns 0, 2, 4 and so on, and for y = 0, 1, 2, 3
      // the rows 0, 1, 3, 5.
      const uint8_t p = refresh.Pixels[(y * 200 / kCellHeight) * 320 + x * 320 / kCellWidth];
      std::memcpy(&k.Rgb[static_cast<size_t>(y * kCellWidth + x) * 3], &palette[p * 3], 3);
    }
  }
  kept_.push_back(std::move(k));
  const size_t cells = static_cast<size_t>(columns_ * rows_);
  // With 8 x 6 cells, the 96th kept frame triggers this: entries 0, 2, ... 94 stay, 48 in all, and
  // the stride goes from 1 to 2. The kept frames are then exactly those whose n is a multiple of
  // the new stride, and memory stays bounded however long the run is.
  if (kept_.size() >= 2 * cells) {
    std::vector<KeptFrame> half;
    for (size_t i = 0; i < kept_.size(); i += 2) half.push_back(std::move(kept_[i]));
    kept_ = std::move(half);
    stride_ *= 2;
  }
}

bool ContactSheetSink::Finish(uint64_t /*end_time*/, int /*status*/, std::string& error) {
  constexpr int kCellW = kCellWidth, kCellH = kCellHeight, kLabel = 10, kGap = 4;
  const int width = columns_ * (kCellW + kGap) + kGap;
  const int height = rows_ * (kCellH + kLabel + kGap) + kGap;
  // The fill value 24 in every channel gives a dark grey ground, which stays visible in the gaps,
  // behind the labels and in cells a short run leaves unused.
  std::vector<uint8_t> rgb(static_cast<size_t>(width * height) * 3, 24);
  const size_t cells = static_cast<size_t>(columns_ * rows_);
  // A short run fills only as many cells as it has frames. With more frames than cells the picks
  // are spread out: 60 kept for 48 cells gives entry 1 for cell 1, 5 for cell 4 and 58 for cell
  // 47.
  const size_t count = std::min(cells, kept_.size());
  for (size_t c = 0; c < count; ++c) {
    // Evenly spaced picks over what was kept.
    const size_t pick = count == kept_.size() ? c : c * kept_.size() / count;
    const KeptFrame& k = kept_[pick];
    const int cx = kGap + static_cast<int>(c % static_cast<size_t>(columns_)) * (kCellW + kGap);
    const int cy = kGap + static_cast<int>(c / static_cast<size_t>(columns_)) * (kCellH + kLabel + kGap);
    for (int y = 0; y < kCellH; ++y) {
      std::memcpy(&rgb[static_cast<size_t>((cy + y) * width + cx) * 3], &k.Rgb[static_cast<size_t>(y * kCellW) * 3],
                  kCellW * 3);
    }
    // The frame's time in a recording of the same run (which starts with the first picture),
    // in tenths of a second rounded down, so that seeking there shows this frame or the one
    // before it.
    const uint64_t tenths = (k.Index - std::min(k.Index, origin_.value_or(first_index_))) * platform::kRefreshNum * 10 /
                            platform::kRefreshDen / platform::kPitHz;
    // A frame numbered before the origin counts as time zero, because the unsigned subtraction
    // would otherwise wrap. As an example of the split below, 754 tenths print as 01:15.4.
    char label[48];
    std::snprintf(label, sizeof label, "POS %02d ROW %02d  %02llu:%02llu.%llu", k.Position, k.Row,
                  static_cast<unsigned long long>(tenths / 600),
                  static_cast<unsigned long long>(tenths / 10 % 60),
                  static_cast<unsigned long long>(tenths % 10));
    // The five-pixel-high text starts three pixels below the picture and so stays within the
    // ten-pixel label strip.
    DrawText(rgb, width, height, cx + 2, cy + kCellH + 3, label, 230, 230, 230);
  }
  return WritePngRgb(path_, width, height, rgb.data(), error);
}

// Each line is flushed, so a full disk is noticed at the event that met it. After a failure the
// file is discarded and later events are ignored, which keeps the first cause in Failure.
void TraceSink::Happened(uint64_t time, const platform::ShowEvent& event) {
  if (!Failure.empty() || !file_.IsOpen()) return;
  const std::string line = platform::TraceLine(time, event);
  if (line.empty()) return;
  // Cleared so that an older error is not reported as the cause of this write.
  errno = 0;
  if (std::fprintf(file_.Stream(), "%s\n", line.c_str()) < 0 ||
      std::fflush(file_.Stream()) != 0) {
    Failure = file_.WriteError(errno);
    file_.Discard();
  }
}

bool TraceSink::Finish(uint64_t /*end_time*/, int /*status*/, std::string& error) {
  return file_.Commit(error);
}

namespace {

// What Prepare and PrepareTogether hand to Refresh through the untyped Work pointer; all three
// must agree on this type.
struct FrameHashes {
  uint64_t Picture = 0;
  uint64_t Dac = 0;
};

FrameHashes HashRefresh(const platform::Refresh& refresh) {
  return FrameHashes{platform::Fnv1a64(refresh.Pixels, platform::kFrameBytes),
                     platform::Fnv1a64(refresh.Dac, platform::kDacBytes)};
}

}  // namespace

std::shared_ptr<const void> FrameHashSink::Prepare(const platform::Refresh& refresh) const {
  return std::make_shared<const FrameHashes>(HashRefresh(refresh));
}

// Hashes several refreshes per call, in batches of at most kMostPreparedTogether, the size of the
// local arrays. The last batch may be shorter, and work[i] belongs to refreshes[i], so the caller
// provides count slots.
void FrameHashSink::PrepareTogether(const platform::Refresh* refreshes, size_t count,
                                    std::shared_ptr<const void>* work) const {
  std::array<const uint8_t*, platform::Host::kMostPreparedTogether> pictures{}, dacs{};
  std::array<uint64_t, platform::Host::kMostPreparedTogether> picture_hashes{}, dac_hashes{};
  for (size_t first = 0; first < count; first += pictures.size()) {
    const size_t n = std::min(pictures.size(), count - first);
    for (size_t i = 0; i < n; ++i) {
      pictures[i] = refreshes[first + i].Pixels;
      dacs[i] = refreshes[first + i].Dac;
    }
    platform::Fnv1a64Together(pictures.data(), n, platform::kFrameBytes, picture_hashes.data());
    platform::Fnv1a64Together(dacs.data(), n, platform::kDacBytes, dac_hashes.data());
    for (size_t i = 0; i < n; ++i) {
      work[first + i] =
          std::make_shared<const FrameHashes>(FrameHashes{picture_hashes[i], dac_hashes[i]});
    }
  }
}

void FrameHashSink::Refresh(const platform::Refresh& refresh) {
  if (!Failure.empty() || !file_.IsOpen()) return;
  // Without prepared work the hashes are made here, so the line is written either way.
  const FrameHashes hashes =
      refresh.Work ? *static_cast<const FrameHashes*>(refresh.Work) : HashRefresh(refresh);
  const double seconds = static_cast<double>(refresh.Time) / static_cast<double>(platform::kPitHz);
  errno = 0;
  // Unlike the trace, lines are not flushed one by one, so a write error may show only at a later
  // refresh or in Commit.
  if (std::fprintf(file_.Stream(), "%llu %.6f %016llx %016llx\n",
                   static_cast<unsigned long long>(refresh.Index), seconds,
                   static_cast<unsigned long long>(hashes.Picture),
                   static_cast<unsigned long long>(hashes.Dac)) < 0) {
    // The message is built before Discard, whose own calls could change errno.
    Failure = file_.WriteError(errno);
    file_.Discard();
    return;
  }
  ++lines_;
}

bool FrameHashSink::Finish(uint64_t /*end_time*/, int /*status*/, std::string& error) {
  return file_.Commit(error);
}

std::string FrameHashSink::Kept() const {
  return path_.string() + " (" + std::to_string(lines_) + " refreshes)";
}

bool WavSink::Start(std::string& error) {
  return wav_.Open(path_, platform::kAudioRate, 2, error);
}

// Write puts its error straight into Failure, which also stops all later blocks from reaching the
// discarded file.
void WavSink::Audio(uint64_t /*first_frame*/, const int16_t* lr, size_t frames) {
  if (Failure.empty() && !wav_.Write(lr, frames, Failure)) wav_.Discard();
}

bool WavSink::Finish(uint64_t /*end_time*/, int /*status*/, std::string& error) {
  return wav_.Close(error);
}

std::string WavSink::Kept() const {
  char seconds[48];
  // Frames are left-right pairs, so dividing by the rate gives seconds: 88,200 frames at 44,100 Hz
  // print as 2.0.
  std::snprintf(seconds, sizeof seconds, " (%.1f s of sound)",
                static_cast<double>(wav_.Frames()) / platform::kAudioRate);
  return path_.string() + seconds;
}

namespace {

// 3 x 5 glyphs, one row of three bits a digit, rows top to bottom.
struct Glyph {
  char C;
  const char* Rows;  // five strings of three characters joined
};

// Each string is 15 characters, read three at a time: '7' is 111, 001, 010, 010, 010.
constexpr Glyph kFont[] = {
    {'0', "111101101101111"}, {'1', "010110010010111"}, {'2', "111001111100111"},
    {'3', "111001111001111"}, {'4', "101101111001001"}, {'5', "111100111001111"},
    {'6', "111100111101111"}, {'7', "111001010010010"}, {'8', "111101111101111"},
    {'9', "111101111001111"}, {'A', "010101111101101"}, {'B', "110101110101110"},
    {'C', "011100100100011"}, {'D', "110101101101110"}, {'E', "111100110100111"},
    {'F', "111100110100100"}, {'G', "011100101101011"}, {'H', "101101111101101"},
    {'I', "111010010010111"}, {'J', "001001001101010"}, {'K', "101101110101101"},
    {'L', "100100100100111"}, {'M', "101111111101101"}, {'N', "110101101101101"},
    {'O', "010101101101010"}, {'P', "110101110100100"}, {'Q', "010101101110011"},
    {'R', "110101110101101"}, {'S', "011100010001110"}, {'T', "111010010010010"},
    {'U', "101101101101111"}, {'V', "101101101101010"}, {'W', "101101111111101"},
    {'X', "101101010101101"}, {'Y', "101101010010010"}, {'Z', "111001010100111"},
    {':', "000010000010000"}, {'-', "000000111000000"}, {'.', "000000000000010"},
    {'/', "001001010100100"}, {'x', "000101010101000"},
};

}  // namespace

// Only the set bits of a glyph are painted, so the background shows through, and pixels outside
// the picture are dropped one by one, so text may run over an edge. The buffer must hold width x
// height x 3 bytes.
void DrawText(std::vector<uint8_t>& rgb, int width, int height, int x, int y, std::string_view text,
              uint8_t r, uint8_t g, uint8_t b) {
  for (char c : text) {
    for (const Glyph& glyph : kFont) {
      if (glyph.C != c) continue;
      for (int gy = 0; gy < 5; ++gy) {
        for (int gx = 0; gx < 3; ++gx) {
          if (glyph.Rows[gy * 3 + gx] != '1') continue;
          const int px = x + gx, py = y + gy;
          if (px < 0 || py < 0 || px >= width || py >= height) continue;
          uint8_t* p = &rgb[static_cast<size_t>(py * width + px) * 3];
          p[0] = r;
          p[1] = g;
          p[2] = b;
        }
      }
    }
    // Three columns of glyph and one of space. A character with no glyph, such as a blank, paints
    // nothing but still advances.
    x += 4;
  }
}

}  // namespace host
