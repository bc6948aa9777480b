// quaxel check: whether a data directory will make the show run from the prompt to the
// closing text, one line a file, with the demo's own loaders.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace host {

// What the music does with the show's scene ends when played through the tick engine.
struct SongVerdict {
  bool Ok = false;
  bool Silent = false;   // not loaded: the show runs to its end without music
  bool Stopped = false;  // Text is the run-time error the loader stopped with
  std::string Text;      // what it does, or why the show would not end
};

// Plays the song of module "1" in the directory through the real tick engine, without
// sound, until the shake scene's end (position 14, row 53 or later) or until it is clear
// the show could never get there (the song loops back, halts, or skips a scene's end).
SongVerdict CheckSong(const std::filesystem::path& directory, std::string_view name = "1");

// Reports a module: its layout, samples, order list, and what its song does with the
// show's scene ends; with png, draws its order list and samples there (WriteModuleSheet).
// Returns 0, 1 when the loader rejects it, kExitNoInput when the file cannot be read again
// for the PNG, kExitCantCreate when the PNG cannot be written.
int InspectModule(const std::filesystem::path& file,
                  const std::optional<std::filesystem::path>& png, std::ostream& out,
                  std::ostream& err);

// Each file's line says what the show does with it: ok; WARN when the show still runs to
// its end, but not as it should (silent, without the logo, the logo cut); FAIL when it
// stops or cannot start or end. Returns 0 when the show runs to its end (warnings and
// all), 1 when a file fails (kExitNoInput when the directory is missing).
int RunCheck(const std::filesystem::path& directory, std::ostream& out, std::ostream& err);

}  // namespace host
