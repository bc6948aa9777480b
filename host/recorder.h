// The headless sinks of a run: PNG frames, a contact sheet, a JSON-lines trace.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"

namespace host {

// Writes every Nth display refresh as a 320 x 200 PNG with the palette applied (6-bit DAC
// values expanded to 8 bits): DIR/frame-NNNNNN.png, NNNNNN the refresh number. A frame
// that cannot be written completely is removed; the frames before it stay.
class FrameWriter {
 public:
  FrameWriter(std::filesystem::path directory, int step) : directory_(std::move(directory)), step_(step) {}
  // Returns false and sets error when a frame cannot be written.
  bool Write(const platform::Refresh& refresh, std::string& error);
  uint64_t Written() const { return written_; }

 private:
  std::filesystem::path directory_;
  int step_;
  uint64_t written_ = 0;
};

// Keeps frames at even intervals of the whole run and lays them out as a grid, with the
// music position and row and the frame's time in the recording under each.
class ContactSheet {
 public:
  static constexpr int kCellWidth = 160, kCellHeight = 120;
  explicit ContactSheet(int columns = 8, int rows = 6) : columns_(columns), rows_(rows) {}
  void Add(const platform::Refresh& refresh, int position, int row);
  // Writes the grid; a file that cannot be written completely is removed.
  bool Write(const std::filesystem::path& path, std::string& error) const;
  size_t KeptFrames() const { return kept_.size(); }

 private:
  struct KeptFrame {
    uint64_t Index;
    int Position, Row;
    std::vector<uint8_t> Rgb;  // kCellWidth x kCellHeight, 8-bit RGB
  };
  int columns_, rows_;
  uint64_t stride_ = 1;
  uint64_t seen_ = 0;
  uint64_t first_index_ = 0;
  std::vector<KeptFrame> kept_;
};

// One JSON object per line: "t" the machine time in seconds with 6 decimals, then the
// event's fields. Each line goes out as it is written, so a failure shows at once.
class TraceWriter {
 public:
  bool Open(const std::filesystem::path& path, std::string& error);
  // Returns false when the line could not be written (the file is kept open until Close).
  bool Write(uint64_t time, std::string_view fields);
  // A trace that could not be written completely is removed.
  bool Close(std::string& error);
  bool IsOpen() const { return file_ != nullptr; }
  ~TraceWriter();

 private:
  FILE* file_ = nullptr;
  std::filesystem::path path_;
  int failed_errno_ = 0;
  bool failed_ = false;
};

// Draws text in a small built-in font (digits, upper-case letters, a few signs) into an
// RGB picture.
void DrawText(std::vector<uint8_t>& rgb, int width, int height, int x, int y, std::string_view text,
              uint8_t r, uint8_t g, uint8_t b);

}  // namespace host
