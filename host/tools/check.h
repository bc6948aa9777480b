// quaxel check: whether a data directory will make the show run from the prompt to the
// closing text, one line a file, with the demo's own loaders.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <memory>

#include "platform/machine.h"
#include "player/player.h"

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

// A fresh machine without sound and a Player with the named module of the directory loaded
// by the demo's own loader, or the reason it could not be (Problem).
struct LoadedSong {
  std::unique_ptr<platform::Host> Host;
  std::unique_ptr<platform::Machine> Machine;
  std::unique_ptr<player::Player> Player;
  std::string Problem;
  bool Stopped = false;  // the Problem is the run-time error the loader stopped with
};
std::unique_ptr<LoadedSong> LoadSong(const std::filesystem::path& directory, std::string_view name);

// Each file's line says what the show does with it: ok; WARN when the show still runs to
// its end, but not as it should (silent, without the logo, the logo cut); FAIL when it
// stops or cannot start or end. Returns 0 when the show runs to its end (warnings and
// all), 1 when a file fails (kExitNoInput when the directory is missing).
int RunCheck(const std::filesystem::path& directory, std::ostream& out, std::ostream& err);

}  // namespace host
