// quaxel_assets: writes the demo's data files (module "1", objects "2".."9", picture
// "ja.pcx") into a directory, from the score text and the shapes and logo built in.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "assets/logo.h"
#include "assets/module.h"
#include "assets/objects.h"

namespace {

// A failed open, write or close each leaves the stream in a failed state that later calls don't
// clear, so one test at the end covers all three. An existing file is truncated first, so a
// failure can leave it cut short.
bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so it must come before the test; otherwise a disk that
  // fills up on the last flush would go unnoticed.
  out.close();
  if (!out) {
    std::cerr << "quaxel_assets: cannot write " << path.string() << "\n";
    return false;
  }
  return true;
}

// Returns the exit status for a bad command line, 2, so main can pass it straight on; failures of
// the work itself give 1.
int Usage() {
  std::cerr << "usage: quaxel_assets SCORE OUTPUT_DIR [--report]\n"
               "  SCORE       the score text (assets/music/score.txt)\n"
               "  OUTPUT_DIR  where 1, 2 .. 9 and ja.pcx are written\n"
               "  --report    print sample and object sizes\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage();
  const bool report = argc == 4 && std::string(argv[3]) == "--report";
  if (argc == 4 && !report) return Usage();
  const std::filesystem::path score_path = argv[1];
  const std::filesystem::path out_dir = argv[2];

  std::ifstream score_file(score_path, std::ios::binary);
  if (!score_file) {
    std::cerr << "quaxel_assets: cannot read the score " << score_path.string() << "\n";
    return 1;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(score_file)),
                         std::istreambuf_iterator<char>());

  assets::Song song;
  std::string error;
  // The order matters: the || skips synthesis when parsing fails, so error still holds the
  // parser's message.
  if (!assets::ParseScore(text, song, error) || !assets::SynthesiseSamples(song, error)) {
    std::cerr << score_path.string() << ": " << error << "\n";
    return 1;
  }
  std::vector<assets::ObjectFile> objects;
  if (!assets::BuildObjects(objects, error)) {
    std::cerr << "quaxel_assets: " << error << "\n";
    return 1;
  }

  // The directory is created only after the score and objects have succeeded, so a bad score
  // leaves the disk untouched. A directory that already exists is no error here.
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  if (ec) {
    std::cerr << "quaxel_assets: cannot create " << out_dir.string() << ": " << ec.message()
              << "\n";
    return 1;
  }
  if (!WriteFile(out_dir / "1", assets::WriteModule(song))) return 1;
  for (const assets::ObjectFile& o : objects) {
    if (!WriteFile(out_dir / o.Name, o.Bytes)) return 1;
  }
  const std::vector<uint8_t> logo = assets::DrawLogo();
  if (!WriteFile(out_dir / "ja.pcx",
                 assets::EncodePcx(logo, assets::kPictureWidth, assets::kPictureHeight))) {
    return 1;
  }

  if (report) {
    size_t total = 0;
    for (size_t s = 0; s < song.Samples.size(); ++s) {
      const assets::SampleSlot& slot = song.Samples[s];
      // Slots without a recipe are skipped but still use up their number, which is printed from 1
      // in hex: index 9 shows as 0A.
      if (slot.Recipe.empty()) continue;
      total += slot.Sound.Data.size();
      std::printf("sample %02zX %-10s %6zu bytes  loop %5u+%-5u  volume %u\n", s + 1,
                  slot.Recipe.c_str(), slot.Sound.Data.size(), slot.Sound.LoopStart,
                  slot.Sound.LoopLength, slot.Volume);
    }
    std::printf("sample memory %zu bytes\n", total);
    for (const assets::ObjectFile& o : objects) {
      std::printf("object %s  V %d (+1 spare)  F %d  %zu bytes\n", o.Name.c_str(), o.Vertices,
                  o.Faces, o.Bytes.size());
    }
  }
  return 0;
}
