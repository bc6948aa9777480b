// The headless outputs of a run, each a sink: PNG frames, a contact sheet, a JSON-lines
// trace, a WAV. Each file is an OutputFile (complete under its name, or not there); each
// sink says what it has kept so far, for the line that ends a run cut short.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/outputs/frame_png.h"
#include "host/outputs/output_file.h"
#include "host/run/sink.h"
#include "host/outputs/wav.h"
#include "platform/host.h"
#include "show/show.h"

namespace host {

// Writes every Nth display refresh as an indexed PNG with its palette (6-bit DAC values
// expanded to 8 bits), 320 x 200 or scaled to size (WriteFramePng):
// DIR/frame-NNNNNN.png, NNNNNN the refresh number. The
// directory is made when it is missing and its parent is there (and removed again when
// the run does not start and it is still empty). A frame that cannot be written is not
// there; the frames before it stay.
class FrameSink : public Sink {
 public:
  FrameSink(std::filesystem::path directory, int step, PictureSize size = {})
      : directory_(std::move(directory)), step_(step), size_(size) {}
  // Whether the directory is there or can be made, creating nothing.
  static bool Check(const std::filesystem::path& directory, std::string& error);
  bool Start(std::string& error) override;
  std::shared_ptr<const void> Prepare(const platform::Refresh& refresh) const override;
  void Refresh(const platform::Refresh& refresh) override;
  bool TakesSound() const override { return false; }
  std::string Kept() const override;
  void Discard() override;

 private:
  std::filesystem::path directory_;
  int step_;
  PictureSize size_;
  uint64_t written_ = 0;
  bool made_directory_ = false;
};

// Keeps frames at even intervals of the whole run and lays them out as a grid, with the
// music position and row (the place each refresh carries) and the frame's time
// in the recording under each, written when the run ends.
class ContactSheetSink : public Sink {
 public:
  static constexpr int kCellWidth = 160, kCellHeight = 120;
  explicit ContactSheetSink(std::filesystem::path path, int columns = 8, int rows = 6)
      : path_(std::move(path)), columns_(columns), rows_(rows) {}
  void Refresh(const platform::Refresh& refresh) override;
  // Written at the end: a directory that cannot take it (read-only) is said now.
  bool Start(std::string& error) override;
  bool Finish(uint64_t end_time, int status, std::string& error) override;
  bool TakesSound() const override { return false; }
  std::string Kept() const override { return path_.string(); }
  // The refresh the labels' times count from (a recording's first frame): by default the
  // first this sink sees; a clip's sheet gives the full run's, so its times are the show's.
  void SetOrigin(std::optional<uint64_t> index) { origin_ = index; }

 private:
  struct KeptFrame {
    uint64_t Index;
    int Position, Row;
    std::vector<uint8_t> Rgb;  // kCellWidth x kCellHeight, 8-bit RGB
  };
  std::filesystem::path path_;
  int columns_, rows_;
  uint64_t stride_ = 1;
  uint64_t seen_ = 0;
  uint64_t first_index_ = 0;
  std::optional<uint64_t> origin_;
  std::vector<KeptFrame> kept_;
};

// One JSON object per line: "t" the machine time in seconds with 6 decimals, then the
// event's fields. Each line goes out as it is written, so a failure shows at once.
class TraceSink : public Sink {
 public:
  explicit TraceSink(std::filesystem::path path) : path_(std::move(path)) {}
  bool Start(std::string& error) override { return file_.Open(path_, error); }
  void Happened(uint64_t time, const platform::ShowEvent& event) override;
  bool TakesPictures() const override { return false; }
  bool TakesSound() const override { return false; }
  bool Finish(uint64_t end_time, int status, std::string& error) override;
  std::string Kept() const override { return path_.string(); }
  void Discard() override { file_.Discard(); }

 private:
  std::filesystem::path path_;
  OutputFile file_;
};

// One line a refresh: its number, its machine time in seconds (6 decimals), and the
// FNV-1a 64-bit hashes (16 hex digits) of its 64,000 palette indexes and of its 768 DAC
// values (6-bit, red, green, blue for each entry): two runs, two machines or a remix
// compared refresh by refresh. The hashes are made on the drawing threads.
class FrameHashSink : public Sink {
 public:
  explicit FrameHashSink(std::filesystem::path path) : path_(std::move(path)) {}
  bool Start(std::string& error) override { return file_.Open(path_, error); }
  std::shared_ptr<const void> Prepare(const platform::Refresh& refresh) const override;
  void PrepareTogether(const platform::Refresh* refreshes, size_t count,
                       std::shared_ptr<const void>* work) const override;
  void Refresh(const platform::Refresh& refresh) override;
  bool TakesSound() const override { return false; }
  bool Finish(uint64_t end_time, int status, std::string& error) override;
  std::string Kept() const override;
  void Discard() override { file_.Discard(); }

 private:
  std::filesystem::path path_;
  OutputFile file_;
  uint64_t lines_ = 0;
};

// The run's sound as a 44,100 Hz 16-bit stereo WAV.
class WavSink : public Sink {
 public:
  explicit WavSink(std::filesystem::path path) : path_(std::move(path)) {}
  bool Start(std::string& error) override;
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override;
  bool TakesPictures() const override { return false; }
  bool Finish(uint64_t end_time, int status, std::string& error) override;
  std::string Kept() const override;
  void Discard() override { wav_.Discard(); }

 private:
  std::filesystem::path path_;
  WavWriter wav_;
};

// Draws text in a small built-in font (digits, upper-case letters, a few signs) into an
// RGB picture.
void DrawText(std::vector<uint8_t>& rgb, int width, int height, int x, int y, std::string_view text,
              uint8_t r, uint8_t g, uint8_t b);

}  // namespace host
