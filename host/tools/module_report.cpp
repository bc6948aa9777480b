// quaxel inspect of a module.
#include "host/tools/module_report.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "host/outputs/png.h"
#include "host/outputs/recorder.h"
#include "host/run/exit_status.h"
#include "host/tools/check.h"
#include "host/tools/file_report.h"
#include "host/tools/play.h"
#include "host/tools/read_file.h"
#include "player/player.h"

namespace host {

// Loads the module through LoadSong, prints what the loaded song holds, then lets CheckSong play
// it and adds the verdict. The verdict is information only: a module that wouldn't carry the show
// still gives 0, while one that can't be loaded gives 1. The sheet comes last and only when a PNG
// path is given.
int InspectModule(const std::filesystem::path& file,
                  const std::optional<std::filesystem::path>& png, std::ostream& out,
                  std::ostream& err) {
  // LoadSong and CheckSong take a directory and a name, so the path is split; a bare file name has
  // no parent and means the current directory.
  const std::filesystem::path directory = file.has_parent_path() ? file.parent_path() : ".";
  const std::string name = file.filename().string();
  std::unique_ptr<LoadedSong> song = LoadSong(directory, name);
  if (!song->Problem.empty()) {
    err << "quaxel inspect: " << file.string() << ": module " << song->Problem << "\n";
    return 1;
  }
  const player::Song& s = song->Player->Song;
  out << file.string() << ": module, "
      << (s.SampleCount == 15 ? "15-sample form" : "31-sample form") << ", " << int{s.ChannelCount}
      << " channels, song length " << int{s.SongLength} << ", " << s.PatternCount << " patterns\n";
  out << "order list:";
  // Entries beyond the song length are not part of the song and aren't shown.
  for (int i = 0; i < s.SongLength; ++i) out << " " << int{s.OrderList[static_cast<size_t>(i)]};
  out << "\n";
  uint64_t bytes = 0;
  // Samples are numbered from 1. Empty ones are skipped but keep their number, so the printed list
  // may have gaps.
  for (int i = 1; i <= s.SampleCount; ++i) {
    const player::SampleHeader& h = s.Samples[static_cast<size_t>(i)];
    if (h.Length == 0) continue;
    bytes += h.Length;
    char line[160];
    // The name as the file has it may hold control bytes: none reaches the terminal.
    const std::string sample_name = PrintableName(std::string_view(h.Name.data(), h.Name.size()), 22);
    std::snprintf(line, sizeof line, "sample %2d  %-22.22s  %6u bytes  volume %2u  finetune %2u", i,
                  sample_name.c_str(), static_cast<unsigned>(h.Length), h.Volume, h.Finetune);
    out << line;
    if (h.Looped()) out << "  loop " << h.LoopStart << ".." << h.LoopEnd;
    out << "\n";
  }
  out << "sample data: " << bytes << " bytes\n";
  const SongVerdict verdict = CheckSong(directory, name);
  out << "as the demo's module: " << (verdict.Ok ? "" : "no: ") << verdict.Text << "\n";
  if (!png) return 0;
  std::string error;
  std::string why;
  // The loaded song supplies headers and counts, but the sheet draws its waveforms from the raw
  // file, which is therefore read here. It may have become unreadable since loading, hence a
  // separate failure.
  const std::optional<std::vector<uint8_t>> file_bytes = ReadDataFile(file, why);
  if (!file_bytes) {
    err << "quaxel inspect: cannot read " << file.string() << " again: " << why << "\n";
    return kExitNoInput;
  }
  if (!WriteModuleSheet(*png, *file_bytes, s, error)) {
    err << "quaxel inspect: " << error << "\n";
    return kExitCantCreate;  // as for an object's PNG
  }
  out << "samples drawn to " << png->string()
      << " (the order list, then one strip a sample: its waveform, the loop shaded)\n";
  return 0;
}

// Lays out the text and strips first, because the picture's height depends on them, then paints
// into one RGB buffer and writes it. The song must come from the same bytes: its counts and
// lengths are used to find the sample data.
bool WriteModuleSheet(const std::filesystem::path& png, const std::vector<uint8_t>& bytes,
                      const player::Song& song, std::string& error) {
  constexpr int kSheetWidth = 640, kMargin = 4, kLine = 8, kWave = 44;
  constexpr int kWaveWidth = kSheetWidth - 2 * kMargin;
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  // The form and the order list, wrapped at the width (the font is 4 pixels a character).
  std::vector<std::string> header;
  // The four tag bytes occupy offsets 1080..1083, so 1084 bytes are needed to read them; a shorter
  // file shows an empty tag.
  const std::string tag =
      bytes.size() >= 1084 ? std::string(bytes.begin() + 1080, bytes.begin() + 1084) : "";
  header.push_back(upper((song.SampleCount == 15 ? std::string("15-SAMPLE") : tag) + "  " +
                         std::to_string(song.ChannelCount) + " CHANNELS  " +
                         std::to_string(song.SongLength) + " POSITIONS  " +
                         std::to_string(song.PatternCount) + " PATTERNS"));
  std::string orders = "ORDERS";
  for (int i = 0; i < song.SongLength; ++i) {
    char entry[8];
    std::snprintf(entry, sizeof entry, " %02d", song.OrderList[static_cast<size_t>(i)]);
    // A line holds 632 / 4 = 158 characters, and an entry normally takes 3. After "ORDERS" 50
    // two-digit entries fit (156 characters); the next would reach 159 and starts a new line,
    // indented by six blanks to stay aligned.
    if ((orders.size() + 3) * 4 > kWaveWidth) header.push_back(orders), orders = "      ";
    orders += entry;
  }
  header.push_back(orders);

  // Where each sample's data is in the file: after the header and the patterns, in order.
  struct Strip {
    int Number;
    size_t Offset;
  };
  std::vector<Strip> strips;
  // A pattern takes 256 bytes a channel: 64 rows of 4 bytes. With 31 samples, 4 channels and 10
  // patterns, the data starts at 1084 + 10,240 = 11,324.
  size_t offset = (song.SampleCount == 15 ? 600u : 1084u) +
                  size_t{song.PatternCount} * song.ChannelCount * 256u;
  for (int i = 1; i <= song.SampleCount; ++i) {
    const uint32_t length = song.Samples[static_cast<size_t>(i)].Length;
    if (length > 0) strips.push_back({i, offset});
    // Samples follow one another without gaps, so the offset must advance through them in number
    // order, before any drawing.
    offset += length;
  }

  const int header_height = kMargin + static_cast<int>(header.size()) * kLine;
  // 8 + 44 + 4 = 56 pixels a strip. With two header lines and three strips the sheet is 20 + 4 +
  // 168 = 192 pixels high.
  const int strip_height = kLine + kWave + kMargin;
  const int height = header_height + kMargin + static_cast<int>(strips.size()) * strip_height;
  std::vector<uint8_t> rgb(static_cast<size_t>(kSheetWidth) * height * 3, 16);
  // Does no clipping: x and y must lie on the sheet, as the margins and strip heights above ensure
  // for the loops below.
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &rgb[(static_cast<size_t>(y) * kSheetWidth + x) * 3];
    p[0] = r, p[1] = g, p[2] = b;
  };
  for (size_t k = 0; k < header.size(); ++k) {
    DrawText(rgb, kSheetWidth, height, kMargin, kMargin + static_cast<int>(k) * kLine + 1,
             header[k], 230, 230, 230);
  }
  for (size_t k = 0; k < strips.size(); ++k) {
    const player::SampleHeader& h = song.Samples[static_cast<size_t>(strips[k].Number)];
    const int top = header_height + kMargin + static_cast<int>(k) * strip_height;
    char label[160];
    std::snprintf(label, sizeof label, "%02d %-22.22s %7u BYTES  VOLUME %2u  FINETUNE %2u",
                  strips[k].Number, h.Name.data(), static_cast<unsigned>(h.Length), h.Volume,
                  h.Finetune);
    std::string text = upper(label);
    if (h.Looped())
      text += "  LOOP " + std::to_string(h.LoopStart) + "-" + std::to_string(h.LoopEnd);
    DrawText(rgb, kSheetWidth, height, kMargin, top + 1, text, 200, 200, 200);
    const int wave_top = top + kLine, middle = wave_top + kWave / 2;
    for (int x = 0; x < kWaveWidth; ++x) {
      // Each column covers the sample bytes from..to - 1. At 6320 bytes a column has 10, and
      // column 1 covers 10..19. In a sample shorter than 632 bytes several columns share a byte,
      // and the max below keeps every column at one byte or more. The product is taken in 64 bits
      // so that it can't overflow.
      const uint64_t from = uint64_t{h.Length} * static_cast<uint64_t>(x) / kWaveWidth;
      const uint64_t to =
          std::max(from + 1, uint64_t{h.Length} * static_cast<uint64_t>(x + 1) / kWaveWidth);
      // Shaded when the column's bytes overlap the loop at all; both ranges exclude their end.
      const bool loop = h.Looped() && to > h.LoopStart && from < h.LoopEnd;
      for (int y = wave_top; y < wave_top + kWave; ++y) {
        put(kMargin + x, y, 28, 28, loop ? 64 : 36);
      }
      put(kMargin + x, middle, 70, 70, 80);
      // Inverted start values: if the file ends before this column's data, low stays above high
      // and the column keeps just its background and middle line.
      int low = 127, high = -128;
      for (uint64_t i = from; i < to; ++i) {
        const size_t at = strips[k].Offset + static_cast<size_t>(i);
        if (at >= bytes.size()) break;
        const int v = static_cast<int8_t>(bytes[at]);
        low = std::min(low, v), high = std::max(high, v);
      }
      if (low > high) continue;
      // 8-bit signed values, +127 at the top of the strip and -128 at its bottom.
      auto row = [&](int v) { return middle - (v * (kWave / 2 - 1)) / 128; };
      // Larger values have smaller y, so the line runs down from the highest value to the lowest.
      // +127 lands 20 pixels above the middle and -128 lands 21 below, the strip's last row; a
      // column of equal values still gets one pixel.
      for (int y = row(high); y <= row(low); ++y) {
        put(kMargin + x, y, loop ? 150 : 120, loop ? 190 : 220, loop ? 255 : 140);
      }
    }
  }
  // A PNG that cannot be written completely is not there; what the path named stays.
  return WritePngRgb(png, kSheetWidth, height, rgb.data(), error);
}

}  // namespace host
