// Animated GIF: the LZW-coded stream and the recorder that picks the refresh of each frame.
#include "host/outputs/gif.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host/outputs/png.h"
#include "platform/clock.h"
#include "video/palette.h"

namespace host {

namespace {

constexpr int kMinCodeSize = 8;  // 256 colours
constexpr int kClear = 256, kEnd = 257, kFirstFree = 258, kMaxCodes = 4096;

// LZW codes packed least significant bit first into sub-blocks of up to 255 bytes.
class CodeWriter {
 public:
  explicit CodeWriter(std::FILE* out) : out_(out) {}
  void Code(int code, int size) {
    bits_ |= static_cast<uint32_t>(code) << count_;
    count_ += size;
    while (count_ >= 8) {
      Byte(static_cast<uint8_t>(bits_ & 0xFF));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void End() {
    if (count_ > 0) Byte(static_cast<uint8_t>(bits_ & 0xFF));
    bits_ = 0, count_ = 0;
    Flush();
    std::fputc(0, out_);  // the block terminator
  }

 private:
  void Byte(uint8_t b) {
    block_[1 + used_++] = b;
    if (used_ == 255) Flush();
  }
  void Flush() {
    if (used_ == 0) return;
    block_[0] = static_cast<uint8_t>(used_);
    std::fwrite(block_, 1, 1 + used_, out_);
    used_ = 0;
  }
  std::FILE* out_;
  uint32_t bits_ = 0;
  int count_ = 0;
  uint8_t block_[256] = {};
  size_t used_ = 0;
};

}  // namespace

GifEncoder::GifEncoder(std::FILE* out, int width, int height, const uint8_t* palette_rgb8)
    : out_(out), width_(width), height_(height), global_(palette_rgb8, palette_rgb8 + 768),
      last_(static_cast<size_t>(width) * static_cast<size_t>(height)),
      codes_(static_cast<size_t>(kMaxCodes) * 256) {
  Put("GIF89a", 6);
  Put16(width);
  Put16(height);
  const uint8_t screen[3] = {0xF7, 0, 0};  // a global table of 256 entries, 8 bits a colour
  Put(screen, 3);
  Put(global_.data(), global_.size());
  // Netscape's application extension: loop for ever.
  const uint8_t loop[19] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                            '2',  '.',  '0', 3,   1,   0,   0,   0};
  Put(loop, sizeof loop);
}

void GifEncoder::Put16(int value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  Put(b, 2);
}

void GifEncoder::Frame(const uint8_t* indexes, const uint8_t* palette_rgb8, int delay) {
  const bool same_colours =
      frames_ > 0 && std::memcmp(last_palette_.data(), palette_rgb8, last_palette_.size()) == 0;
  const uint8_t* table = std::memcmp(global_.data(), palette_rgb8, 768) == 0 ? nullptr : palette_rgb8;
  int x0 = 0, y0 = 0, x1 = width_ - 1, y1 = height_ - 1;
  if (same_colours) {
    // The rectangle of what changed; the rest of the screen stays as it is.
    x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y) {
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width_);
      if (std::memcmp(&indexes[row], &last_[row], static_cast<size_t>(width_)) == 0) continue;
      y0 = std::min(y0, y), y1 = y;
      int left = 0, right = width_ - 1;
      while (indexes[row + static_cast<size_t>(left)] == last_[row + static_cast<size_t>(left)]) ++left;
      while (indexes[row + static_cast<size_t>(right)] == last_[row + static_cast<size_t>(right)]) --right;
      x0 = std::min(x0, left), x1 = std::max(x1, right);
    }
  }
  if (x1 < 0) {
    // Nothing changed: one transparent pixel keeps the frame and its time.
    Image(indexes, 0, 0, 1, 1, table, indexes[0], delay);
  } else {
    Image(indexes, x0, y0, x1 - x0 + 1, y1 - y0 + 1, table, -1, delay);
  }
  std::memcpy(last_.data(), indexes, last_.size());
  last_palette_.assign(palette_rgb8, palette_rgb8 + 768);
  ++frames_;
}

void GifEncoder::Image(const uint8_t* indexes, int x, int y, int w, int h, const uint8_t* palette,
                       int transparent, int delay) {
  // The graphic control extension: do not dispose (the next frame draws over this one),
  // the delay, the transparent index.
  const uint8_t control[8] = {0x21,
                              0xF9,
                              4,
                              static_cast<uint8_t>(0x04 | (transparent >= 0 ? 1 : 0)),
                              static_cast<uint8_t>(delay & 0xFF),
                              static_cast<uint8_t>(delay >> 8),
                              static_cast<uint8_t>(transparent >= 0 ? transparent : 0),
                              0};
  Put(control, sizeof control);
  std::fputc(0x2C, out_);
  Put16(x);
  Put16(y);
  Put16(w);
  Put16(h);
  std::fputc(palette ? 0x87 : 0, out_);  // a local table of 256 entries, or the global one
  if (palette) Put(palette, 768);
  Lzw(indexes, x, y, w, h);
}

void GifEncoder::Lzw(const uint8_t* indexes, int x, int y, int w, int h) {
  std::fputc(kMinCodeSize, out_);
  CodeWriter writer(out_);
  int size = kMinCodeSize + 1;
  int next = kFirstFree;
  std::fill(codes_.begin(), codes_.end(), 0);
  writer.Code(kClear, size);
  int prefix = -1;
  for (int row = y; row < y + h; ++row) {
    const uint8_t* p = indexes + static_cast<size_t>(row) * static_cast<size_t>(width_);
    for (int col = x; col < x + w; ++col) {
      const uint8_t c = p[col];
      if (prefix < 0) {
        prefix = c;
        continue;
      }
      uint16_t& entry = codes_[static_cast<size_t>(prefix) * 256 + c];
      if (entry != 0) {
        prefix = entry;
        continue;
      }
      writer.Code(prefix, size);
      entry = static_cast<uint16_t>(next++);
      // The decoder's table is one entry behind: codes after this one need a bit more once
      // the table has outgrown the present width.
      if (next > (1 << size) && size < 12) ++size;
      if (next == kMaxCodes) {
        writer.Code(kClear, size);
        std::fill(codes_.begin(), codes_.end(), 0);
        size = kMinCodeSize + 1;
        next = kFirstFree;
      }
      prefix = c;
    }
  }
  writer.Code(prefix, size);
  writer.Code(kEnd, size);
  writer.End();
}

void GifEncoder::End() { std::fputc(0x3B, out_); }

std::string WholeShowGifTooLarge(const std::filesystem::path& file, PictureSize size) {
  char line[400];
  std::snprintf(line, sizeof line,
                "%s: a GIF of the whole show at %dx%d would be about %.0f MB (27 MB at 640x480); "
                "record a scene with --from and --to, or the whole show at up to 1280x960",
                file.c_str(), size.Width, size.Height,
                kGifWholeShowBytesPerPixel * size.Width * size.Height / 1e6);
  return line;
}

std::string GifRateRefused(int frames_per_second) {
  return "--record-rate " + std::to_string(frames_per_second) +
         ": a GIF's frames last whole hundredths of a second, two at least: it takes 50, 25, 20, "
         "10, 5, 4, 2 or 1";
}

bool IsGifFile(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".gif";
}

int GifDelay(int frames_per_second) {
  if (frames_per_second < 1 || frames_per_second > 50 || 100 % frames_per_second != 0) return 0;
  return 100 / frames_per_second;
}

uint64_t GifRecorder::FrameTime(uint64_t k) const {
  return first_time_ + k * platform::kPitHz * static_cast<uint64_t>(delay_) / 100;
}

void GifRecorder::FramesUntil(uint64_t until, bool black) {
  while (Failure.empty() && FrameTime(next_) < until) {
    gif_->Frame(black ? black_.data() : held_.data(), black ? black_palette_.data() : held_palette_.data(),
                delay_);
    ++next_;
    if (std::ferror(file_.Stream())) {
      Failure = file_.WriteError(errno);
      file_.Discard();
    }
  }
}

void GifRecorder::Refresh(const platform::Refresh& refresh) {
  if (!Failure.empty()) return;
  if (!started_) {
    started_ = true;
    first_time_ = platform::RefreshStart(refresh.Index);
    held_.resize(static_cast<size_t>(size_.Width) * static_cast<size_t>(size_.Height));
    black_.assign(held_.size(), 0);
    held_palette_.resize(768);
  } else {
    // The frames up to this refresh show the one before it, then black for the refreshes
    // without a picture between them.
    FramesUntil(platform::RefreshStart(held_index_ + 1), false);
    FramesUntil(refresh.Time, true);
  }
  ScaleIndexes(refresh.Pixels, size_.Width, size_.Height, held_.data());
  video::ExpandDac(refresh.Dac, held_palette_.data());
  // Black is index 0 with the palette in force, its entry 0 set to black.
  black_palette_ = held_palette_;
  black_palette_[0] = black_palette_[1] = black_palette_[2] = 0;
  held_index_ = refresh.Index;
  if (!gif_) gif_ = std::make_unique<GifEncoder>(file_.Stream(), size_.Width, size_.Height, held_palette_.data());
}

bool GifRecorder::Finish(uint64_t end_time, int /*status*/, std::string& error) {
  if (!Failure.empty()) {
    error = Failure;
    return false;
  }
  if (!started_) {
    file_.Discard();
    error = path_.string() + ": the run ended before its first picture; nothing was written";
    return false;
  }
  // Every refresh up to the end of the run, as a recording of it has.
  const uint64_t end = platform::RefreshStart(platform::RefreshAt(end_time) + 1);
  FramesUntil(platform::RefreshStart(held_index_ + 1), false);
  FramesUntil(end, true);
  if (!Failure.empty()) {
    error = Failure;
    return false;
  }
  gif_->End();
  return file_.Commit(error);
}

}  // namespace host
