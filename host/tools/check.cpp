// quaxel check.
#include "host/tools/check.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/tools/file_report.h"
#include "host/tools/picture_report.h"
#include "host/tools/play.h"
#include "host/tools/read_file.h"
#include "host/run/exit_status.h"
#include "mesh/mesh.h"
#include "platform/machine.h"
#include "player/card.h"
#include "player/module.h"
#include "player/module_format.h"
#include "player/playback.h"
#include "player/player.h"
#include "show/data_set.h"
#include "show/scene_ends.h"
#include "video/pcx.h"

namespace host {

namespace {

// The run-time error a loader stopped with, as the runtime told it.
struct CheckHost : platform::Host {
  std::optional<platform::RunTimeError> error;
  void Happened(uint64_t /*time*/, const platform::ShowEvent& event) override {
    if (const auto* e = std::get_if<platform::RunTimeError>(&event)) error = *e;
  }
};

// The demo's own report of the run-time error the host was told, as the show would end
// with it.
std::string Report(const CheckHost& host) {
  return host.error ? platform::RunTimeErrorReport(host.error->Code, host.error->Place) : "";
}

platform::MachineOptions Silent() {
  platform::MachineOptions options;
  options.SoundPort = 0;
  return options;
}

// The show's scenes end on these conditions, tested in this order.
using show::kSceneEnds;

// 10787 as "10,787".
std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::unique_ptr<LoadedSong> LoadSong(const std::filesystem::path& directory,
                                     std::string_view name) {
  auto song = std::make_unique<LoadedSong>();
  auto owned_host = std::make_unique<CheckHost>();
  CheckHost& host = *owned_host;
  song->Host = std::move(owned_host);
  song->Machine = std::make_unique<platform::Machine>(host, Silent());
  song->Machine->dos.SetDataDirectory(directory);
  song->Player = std::make_unique<player::Player>(*song->Machine);
  auto& p = *song->Player;
  try {
    player::LoadSong(p, name, false);
  } catch (const platform::ProgramExit&) {
    song->Problem = Report(host);
    song->Stopped = host.error.has_value();
    return song;
  }
  if (!p.Loaded) {
    song->Problem = std::string("not loaded: ") + player::LoadResultText(p.Loader.LoadResult);
  }
  return song;
}

SongVerdict CheckSong(const std::filesystem::path& directory, std::string_view name) {
  std::unique_ptr<LoadedSong> song = LoadSong(directory, name);
  SongVerdict verdict;
  if (!song->Problem.empty()) {
    verdict.Text = song->Problem;
    verdict.Stopped = song->Stopped;
    verdict.Silent = !song->Player->Loaded && !song->Stopped;
    return verdict;
  }
  platform::Machine* machine = song->Machine.get();
  player::Player* player = song->Player.get();
  player::StartSong(*player);

  // Tick by tick: every tick is one timer interrupt, whatever the timer's rate.
  size_t scene = 0;
  std::set<std::pair<int, int>> rows_seen;
  const uint64_t start = machine->Now();
  for (uint64_t tick = 0; tick < 2'000'000; ++tick) {
    machine->AdvanceTo(machine->pit.NextTick());
    const uint8_t position = player->SongPosition, row = player->PatternRow;
    while (scene < std::size(kSceneEnds) && kSceneEnds[scene].Reached(position, row)) ++scene;
    if (scene == std::size(kSceneEnds)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "%u channels, %u positions; the show's last scene ends after %.1f s of music "
                    "at the player's own rate",
                    player->Song.ChannelCount, player->Song.SongLength,
                    static_cast<double>(machine->Now() - start) / platform::kPitHz);
      verdict.Ok = true;
      verdict.Text = text;
      return verdict;
    }
    if (player->Speed == 0) {
      verdict.Text = "the song halts (speed 0) at position " + std::to_string(position) + " row " +
                     std::to_string(row) + " before the " + std::string(kSceneEnds[scene].Scene) +
                     " scene's end: the show would freeze";
      return verdict;
    }
    // The row starts alone decide where the song goes: one seen before means it goes round
    // for ever, also when a break holds it on one row and the pair never changes.
    if (player->TickCounter == 1) {
      if (!rows_seen.insert({position, row}).second) {
        verdict.Text = "the song comes back to position " + std::to_string(position) + " row " +
                       std::to_string(row) + " without reaching " +
                       std::string(kSceneEnds[scene].Wants) + " (the " +
                       std::string(kSceneEnds[scene].Scene) +
                       " scene's end): the show would repeat the music for ever";
        return verdict;
      }
    }
  }
  verdict.Text = "the song never reaches " + std::string(kSceneEnds[scene].Wants);
  return verdict;
}


namespace {


std::string FileSize(size_t size) {
  return "file is " + Thousands(size) + (size == 1 ? " byte" : " bytes");
}

// An object's usable vertices: its vertex count names one record more.
uint32_t Usable(size_t vertex_records) {
  return vertex_records > 0 ? static_cast<uint32_t>(vertex_records - 1) : 0;
}

// Why the loader would stop on an object, in plain words, where the file alone tells it, or
// the file and the arrays "2" sized (room, when it did), counted as the ok lines count.
std::string ObjectReason(const std::vector<uint8_t>& bytes, const mesh::Mesh* room) {
  if (bytes.size() < 25) return FileSize(bytes.size()) + "; its two counts alone need 25";
  const uint16_t v = static_cast<uint16_t>(bytes[mesh::kVertexCountOffset] |
                                           bytes[mesh::kVertexCountOffset + 1] << 8);
  const uint16_t f =
      static_cast<uint16_t>(bytes[mesh::kFaceCountOffset] | bytes[mesh::kFaceCountOffset + 1] << 8);
  if (mesh::CheckObjectCounts(v, f) != mesh::CountFault::None) return {};
  if (room && (v > room->Vertices.size() || f > room->Faces.size())) {
    return std::to_string(Usable(v)) + " vertices and " + std::to_string(f) +
           " faces, more than \"2\" makes room for (" +
           std::to_string(Usable(room->Vertices.size())) + " vertices, " +
           std::to_string(room->Faces.size()) + " faces)";
  }
  const uint32_t needed = mesh::ObjectFileBytes(v, f);
  if (bytes.size() < needed) {
    return FileSize(bytes.size()) + "; its counts need " + Thousands(needed);
  }
  return {};
}

// The bytes a MOD's header, patterns and samples take, as its header gives them; 0 when the
// header is incomplete.
uint64_t ModuleBytes(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < player::kHeaderBytes) return 0;
  const int tagged_channels = player::TaggedModuleChannels(bytes);
  const bool tagged = tagged_channels > 0;
  const int channels = tagged ? tagged_channels : 4;
  const int samples = tagged ? 31 : 15;
  const size_t orders = tagged ? player::kTaggedOrderList : player::kUntaggedOrderList;
  uint8_t highest = 0;
  for (size_t k = 0; k < 128; ++k) highest = std::max(highest, bytes[orders + k]);
  uint64_t total = (tagged ? player::kTaggedHeaderBytes : player::kUntaggedHeaderBytes) +
                   (highest + 1u) * player::kPatternBytesPerChannel * static_cast<unsigned>(channels);
  for (int s = 0; s < samples; ++s) {
    const size_t at = player::kSampleRecords + player::kSampleRecordBytes * static_cast<size_t>(s) +
                      player::kSampleLengthInRecord;
    total += 2u * (bytes[at] << 8 | bytes[at + 1]);
  }
  return total;
}

// Joins a plain reason and the demo's report: "reason; the show stops with \"report\"".
// Without a reason of its own, the loader's words on the fault are the reason.
std::string Failure(std::string reason, const std::string& report, const std::string& cause) {
  if (reason.empty()) reason = cause;
  if (reason.empty()) return report;
  return reason + "; the show stops with \"" + report + "\"";
}

}  // namespace

int RunCheck(const std::filesystem::path& directory, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  if (!std::filesystem::exists(directory, ec)) {
    err << "quaxel check: " << directory.string() << " does not exist\n";
    return kExitNoInput;
  }
  if (!std::filesystem::is_directory(directory, ec)) {
    err << "quaxel check: " << directory.string() << " is not a directory\n";
    return kExitNoInput;
  }
  // A directory without any of the files is not a data set at all: said once, not ten times.
  bool any = false;
  for (const show::DataFile& file : show::kDataSet) {
    // Anything under the name counts, a link that leads nowhere (or loops) too: that
    // file is there and fails, as one such link among good files does.
    any = any || std::filesystem::exists(std::filesystem::symlink_status(directory / std::string(file.Name), ec));
  }
  if (!any) {
    err << "quaxel check: " << directory.string()
        << " is not a data set: it has none of the files 1 (the module), 2..9 (the objects) and "
           "ja.pcx (the picture)\n";
    return kExitNoInput;
  }

  // Whether the show runs to its end with the file: as it should, differently, or not.
  enum class Verdict { Ok, Warn, Fail };
  bool plays = true;
  auto report = [&](std::string_view name, Verdict verdict, const std::string& text) {
    char line[16];
    std::snprintf(line, sizeof line, "%-7.*s", static_cast<int>(name.size()), name.data());
    out << line << (verdict == Verdict::Ok ? "ok    " : verdict == Verdict::Warn ? "WARN  " : "FAIL  ")
        << text << "\n";
    plays = plays && verdict != Verdict::Fail;
  };
  auto report_ok = [&](std::string_view name, bool ok, const std::string& text) {
    report(name, ok ? Verdict::Ok : Verdict::Fail, text);
  };
  constexpr const char* kSilent = "; the show runs silent";
  constexpr const char* kNoStart = "; the show does not start: the demo ends with status 1";

  // The module: one the player does not load leaves the show silent, with its own clock;
  // one it stops on, or whose song never lets a scene end, stops the show or holds it.
  if (!std::filesystem::exists(directory / "1", ec)) {
    report("1", Verdict::Warn, std::string("module: missing") + kSilent);
  } else {
    const SongVerdict song = CheckSong(directory);
    std::string text = song.Text;
    std::string why;
    const std::optional<std::vector<uint8_t>> read = ReadDataFile(directory / "1", why);
    if (!song.Ok && !read) {
      text = "cannot be read: " + why;
    } else if (!song.Ok) {
      const std::vector<uint8_t>& bytes = *read;
      const uint64_t needed = ModuleBytes(bytes);
      if (const std::optional<std::string> format = player::UnsupportedModuleFormat(bytes)) {
        text = *format + " is not supported: the demo reads " + player::kPlayableForms;
      } else if (song.Stopped && needed > bytes.size()) {
        text = Failure(
            FileSize(bytes.size()) + "; its header, patterns and samples need " + Thousands(needed),
            song.Text, "");
      } else if (song.Stopped) {
        text = "the show stops with \"" + song.Text + "\"";
      }
    }
    const Verdict verdict = song.Ok ? Verdict::Ok : song.Silent || !read ? Verdict::Warn : Verdict::Fail;
    report("1", verdict, "module: " + text + (verdict == Verdict::Warn ? kSilent : ""));
  }

  // Objects: "2" sizes the arrays, "3".."9" must fit them. Every one is checked: when "2"
  // fails, the others are loaded on their own.
  {
    CheckHost host;
    platform::Machine machine(host, Silent());
    machine.dos.SetDataDirectory(directory);
    mesh::Mesh mesh;
    bool sized = false;
    for (const char* name : {"2", "3", "4", "5", "6", "7", "8", "9"}) {
      host.error.reset();
      const bool first = std::string_view(name) == "2";
      try {
        if (!sized) {
          mesh = mesh::Mesh{};
          mesh::LoadMesh(machine, mesh, name);
          sized = first;
        } else {
          mesh::ReloadMesh(machine, mesh, name);
        }
        std::ostringstream text;
        text << "object: " << Usable(mesh.VertexCount) << " vertices, "
             << mesh.FaceCount << " faces";
        if (first) text << " (sizes the arrays)";
        if (!first && !sized) text << " (not checked against the arrays of \"2\", which fails)";
        report_ok(name, true, text.str());
      } catch (const platform::ProgramExit&) {
        std::string why;
        const std::optional<std::vector<uint8_t>> bytes = ReadDataFile(directory / name, why);
        const std::string reason =
            bytes                    ? ObjectReason(*bytes, sized ? &mesh : nullptr)
            : why == "no such file" ? "missing"
                                     : "cannot be read: " + why;
        report_ok(name, false,
                  "object: " + Failure(reason, Report(host), host.error ? host.error->Cause : ""));
      }
    }
  }

  // The picture: the intro draws its pixels 0..220 of rows 1..50, 320 to a row, where they
  // are not 0 (transparent). A picture the loader rejects, or with nothing there, leaves the
  // show without the logo; a narrow or short one draws it sheared or in part.
  if (!std::filesystem::exists(directory / "ja.pcx", ec)) {
    report("ja.pcx", Verdict::Fail, std::string("picture: missing") + kNoStart);
  } else {
    CheckHost host;
    platform::Machine machine(host, Silent());
    machine.dos.SetDataDirectory(directory);
    try {
      std::unique_ptr<video::Picture> picture = video::LoadPcx(machine, "ja.pcx");
      std::string why;
      const std::optional<std::vector<uint8_t>> bytes = ReadDataFile(directory / "ja.pcx", why);
      if (!picture) {
        report("ja.pcx", Verdict::Warn,
               "picture: " + (bytes ? PcxRejection(*bytes) : "cannot be read: " + why) +
                   "; the show runs without the logo");
      } else {
        bool drawn = false;
        for (size_t y = 1; y <= 50 && !drawn; ++y) {
          for (size_t x = 0; x <= 220 && !drawn; ++x) drawn = picture->Bytes[y * 320 + x] != 0;
        }
        std::string text = "picture: " + std::to_string(picture->Width) + " x " +
                           std::to_string(picture->Height) + ", 8 bits, " +
                           (picture->PaletteMarker ? "palette marker" : "no palette marker");
        std::vector<std::string> consequences;
        if (!drawn) {
          consequences.push_back((bytes ? FileSize(bytes->size()) + ", " : std::string()) +
                                 "nothing where the show draws the logo: the show runs without the logo");
        } else {
          if (picture->Width != 320) {
            consequences.push_back("not 320 pixels wide: the show draws the logo sheared, 320 pixels a row");
          }
          if (picture->Height < 50) {
            consequences.push_back("fewer than 50 rows: the logo's rows from " +
                                   std::to_string(picture->Height) + " on are empty");
          }
          if (!picture->PaletteMarker) {
            consequences.push_back("the show draws it all the same, read from byte 128");
          }
        }
        for (const std::string& consequence : consequences) text += "; " + consequence;
        report("ja.pcx", consequences.empty() ? Verdict::Ok : Verdict::Warn, text);
      }
    } catch (const platform::ProgramExit&) {
      report("ja.pcx", Verdict::Fail, std::string("picture: cannot be opened") + kNoStart);
    }
  }
  return plays ? 0 : 1;
}

}  // namespace host
