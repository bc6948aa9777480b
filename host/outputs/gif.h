// An animated GIF of a run (or a clip of it), written here without ffmpeg: each frame the
// refresh on screen at its time, scaled nearest-neighbour, with the demo's own palette as
// the frame's colour table (GIF keeps palette indexes, as the VGA did, so nothing is lost),
// looping for ever. GIF counts time in hundredths of a second; browsers show delays under
// two hundredths as a tenth, so the frames are two hundredths apart (50 a second) unless
// asked otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/outputs/frame_png.h"
#include "host/outputs/output_file.h"
#include "host/run/sink.h"

namespace host {

// The GIF stream itself: a logical screen of width x height, then frames of palette
// indexes, each with its delay and its colour table, LZW-coded. Only changes are coded:
// a frame with the previous frame's colours holds the rectangle that changed (the rest
// left on the screen), an unchanged one a single transparent pixel.
class GifEncoder {
 public:
  // Writes the header, the first colour table (palette_rgb8, 768 bytes) as the global one
  // and the loop-for-ever extension to out.
  GifEncoder(std::FILE* out, int width, int height, const uint8_t* palette_rgb8);
  // One frame: width x height indexes and their colours, shown for delay hundredths.
  void Frame(const uint8_t* indexes, const uint8_t* palette_rgb8, int delay);
  // The trailer.
  void End();
  uint64_t Frames() const { return frames_; }

 private:
  void Put(const void* bytes, size_t size) { std::fwrite(bytes, 1, size, out_); }
  void Put16(int value);
  // An image: its rectangle of the screen, its colour table (null: the global one), its
  // transparent index (-1: none) and its delay.
  void Image(const uint8_t* indexes, int x, int y, int w, int h, const uint8_t* palette, int transparent,
             int delay);
  void Lzw(const uint8_t* indexes, int x, int y, int w, int h);

  std::FILE* out_;
  int width_, height_;
  std::vector<uint8_t> global_, last_palette_;
  std::vector<uint8_t> last_;  // the screen as the last frame left it
  std::vector<uint16_t> codes_;  // LZW's table: (prefix code, byte) -> code, 0 when not there
  uint64_t frames_ = 0;
};

// Two hundredths between frames, 50 a second: the shortest delay browsers keep.
constexpr int kGifDelay = 2;

// The largest frame (in pixels) of a GIF of the whole show: 1280 x 960. The whole show at
// the speed L is about 27 MB at 640 x 480 and grows with the frame's area, so beyond this
// it would be hundreds of megabytes (about 540 at 2880 x 2160) that nothing shares; a clip
// may be any size.
constexpr int kGifWholeShowMost = 1280 * 960;
constexpr double kGifWholeShowBytesPerPixel = 26.8e6 / (640 * 480);  // measured, speed L

// The line that refuses a GIF of the whole show at size, with the size it would have.
std::string WholeShowGifTooLarge(const std::filesystem::path& file, PictureSize size);

// Whether --record names a GIF (.gif in any letter case).
bool IsGifFile(const std::filesystem::path& file);

// The hundredths of a second between two frames of a GIF at frames_per_second (100 / N),
// when that is a whole number from 2 (50 a second) to 100 (1 a second); 0 otherwise.
int GifDelay(int frames_per_second);

// The line that refuses a GIF at frames_per_second (GifDelay 0).
std::string GifRateRefused(int frames_per_second);

// Writes the run's pictures as an animated GIF, through an OutputFile (complete or not
// there). Frame k shows the refresh on screen k x delay hundredths after the first
// picture; the GIF lasts as long as the recording of the same run (every refresh up to
// the run's end, black where there was no picture), rounded up to whole frames.
class GifRecorder : public Sink {
 public:
  GifRecorder(std::filesystem::path path, PictureSize size, int delay)
      : path_(std::move(path)), size_(size), delay_(delay) {}
  bool Start(std::string& error) override { return file_.Open(path_, error); }
  void Refresh(const platform::Refresh& refresh) override;
  bool TakesSound() const override { return false; }
  bool Finish(uint64_t end_time, int status, std::string& error) override;
  void Discard() override { file_.Discard(); }
  std::string Kept() const override { return path_.string(); }

 private:
  // Frames on to (not including) machine time until, showing the picture held (black when
  // there is none).
  void FramesUntil(uint64_t until, bool black);
  uint64_t FrameTime(uint64_t k) const;

  std::filesystem::path path_;
  PictureSize size_;
  int delay_;
  OutputFile file_;
  std::unique_ptr<GifEncoder> gif_;
  bool started_ = false;
  uint64_t first_time_ = 0;  // the first picture's refresh start
  uint64_t next_ = 0;        // the next frame's number
  uint64_t held_index_ = 0;  // the refresh held
  std::vector<uint8_t> held_, held_palette_, black_, black_palette_;
};

}  // namespace host
