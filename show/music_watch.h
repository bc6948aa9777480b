// Whether the scene running can still end: a scene the music ends waits for the song to
// reach a place, and a song that halts, or comes back to a row it already started while the
// scene waits, plays the same way for ever. The watch follows the row starts to say so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace show {

class MusicWatch {
 public:
  // A row started at this place while scene runs ("" before and after the show).
  void RowStarted(std::string_view scene, uint8_t position, uint8_t row);
  // The song is halted (speed 0) at this place while scene runs.
  void Halted(std::string_view scene, uint8_t position, uint8_t row);
  // Empty while the show can go on; else one line on why the scene running cannot end.
  const std::string& CannotEnd() const { return cannot_end_; }

  // A cycle that passes the scene's end without the scene seeing it (a row shorter than a
  // frame) is given this many more turns before the watch says the scene cannot end.
  static constexpr int kMissedTurns = 8;

 private:
  void Enter(std::string_view scene);

  std::string_view scene_;
  // Per (position, row & 63): the number of row starts meeting the scene's end before the
  // first start of that row, plus one; 0 for a row not started yet in this scene.
  std::vector<uint32_t> first_seen_ = std::vector<uint32_t>(256 * 64, 0);
  uint32_t ends_met_ = 0;
  int missed_turns_ = 0;
  std::string cannot_end_;
};

}  // namespace show
