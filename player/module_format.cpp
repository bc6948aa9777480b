// The MOD format as the tools recognise it, beside the loader's own reading (module.cpp).
#include "player/module_format.h"

#include <algorithm>
#include <cstddef>

namespace player {

namespace {

bool At(const std::vector<uint8_t>& bytes, size_t offset, std::string_view text) {
  return bytes.size() >= offset + text.size() &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
}

}  // namespace

std::string ModuleTag(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < kHeaderBytes) return {};
  return std::string(bytes.begin() + kTagOffset, bytes.begin() + kTagOffset + 4);
}

int TaggedModuleChannels(const std::vector<uint8_t>& bytes) {
  const std::string tag = ModuleTag(bytes);
  if (tag == "M.K." || tag == "M!K!") return 4;
  if (tag == "6CHN") return 6;
  if (tag == "8CHN") return 8;
  return 0;
}

std::optional<std::string> UnsupportedModuleFormat(const std::vector<uint8_t>& bytes) {
  struct Signature {
    size_t Offset;
    std::string_view Text;
    const char* What;
  };
  // A tag the player reads makes the file a MOD, whatever its title starts with ("MTM remix",
  // "RIFF" are titles too).
  if (TaggedModuleChannels(bytes) > 0) return std::nullopt;
  static constexpr Signature kSignatures[] = {
      {0, "Extended Module: ", "an XM module (FastTracker 2)"},
      {44, "SCRM", "an S3M module (Scream Tracker 3)"},
      {0, "IMPM", "an IT module (Impulse Tracker)"},
      {0, "MTM\x10", "an MTM module (MultiTracker)"},
      {0, "MMD0", "a MED module (MED / OctaMED)"},
      {0, "MMD1", "a MED module (OctaMED)"},
      {0, "MMD2", "a MED module (OctaMED)"},
      {0, "MMD3", "a MED module (OctaMED SoundStudio)"},
      {0, "OKTASONG", "an Oktalyzer module"},
      {0, "FAR\xFE", "a FAR module (Farandole Composer)"},
      {0, "MAS_UTrack_V00", "an ULT module (UltraTracker)"},
      {0, "DBM0", "a DBM module (DigiBooster Pro)"},
      {0, "PSM\xFE", "a PSM module (Epic MegaGames MASI)"},
      {0, "PSM ", "a PSM module (Epic MegaGames MASI)"},
      {0, "DSMF", "a DSM module (Digital Sound Interface Kit)"},
      {0, "RIFF", "a RIFF file (WAV, MIDI or DSM)"},
  };
  for (const Signature& s : kSignatures) {
    if (At(bytes, s.Offset, s.Text)) return std::string(s.What);
  }
  // Composer 669 ("if") and its Unis 669 extension ("JN"): the two bytes alone are common
  // at the start of a MOD's title, so the counts and the order list after them must fit too.
  if ((At(bytes, 0, "if") || At(bytes, 0, "JN")) && bytes.size() >= 0x1F1 && bytes[0x6E] <= 64 &&
      bytes[0x6F] <= 128) {
    bool orders_fit = true;
    for (size_t k = 0x71; k < 0xF1; ++k)
      orders_fit = orders_fit && (bytes[k] == 0xFF || bytes[k] < bytes[0x6F]);
    if (orders_fit) return std::string("a 669 module (Composer 669)");
  }
  // MOD layouts with a tag the loader does not know: it would read them as the 15-sample
  // form and play noise.
  const std::string tag = ModuleTag(bytes);
  if (tag.size() == 4) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::string channels;
    if (tag == "12CH") {
      channels = "12";
    } else if (digit(tag[0]) && tag.substr(1) == "CHN" && tag != "6CHN" && tag != "8CHN") {
      channels = tag.substr(0, 1);
    } else if (digit(tag[0]) && digit(tag[1]) && (tag.substr(2) == "CH" || tag.substr(2) == "CN")) {
      channels = tag.substr(0, 2);
    } else if (tag == "FLT4" || tag == "FLT8") {
      channels = tag.substr(3);
    } else if (tag == "CD81" || tag == "OKTA" || tag == "OCTA") {
      channels = "8";
    } else if (tag.substr(0, 3) == "TDZ" && digit(tag[3])) {
      channels = tag.substr(3);
    }
    if (!channels.empty()) {
      return "a " + channels + "-channel MOD module (tag \"" + tag + "\")";
    }
  }
  return std::nullopt;
}

}  // namespace player
