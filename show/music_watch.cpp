// The watch on the scene running and the song's row starts.
#include "show/music_watch.h"

#include <algorithm>

#include "show/scene_ends.h"

namespace show {

namespace {

std::string Place(uint8_t position, uint8_t row) {
  return "position " + std::to_string(position) + " row " + std::to_string(row);
}

}  // namespace

void MusicWatch::Enter(std::string_view scene) {
  if (scene == scene_) return;
  scene_ = scene;
  std::fill(first_seen_.begin(), first_seen_.end(), 0);
  ends_met_ = 0;
  missed_turns_ = 0;
}

void MusicWatch::RowStarted(std::string_view scene, uint8_t position, uint8_t row) {
  Enter(scene);
  const SceneEnd* end = FindSceneEnd(scene);
  if (!end || !cannot_end_.empty()) return;
  // The place alone decides where the song goes next (the player keeps no other state that
  // steers it), so a row started again means the song goes round this way for ever.
  uint32_t& seen = first_seen_[static_cast<size_t>(position) * 64 + (row & 63)];
  if (seen != 0) {
    const bool met_in_turn = ends_met_ >= seen;  // counted since that row's first start
    if (!met_in_turn) {
      cannot_end_ = "the " + std::string(scene) + " scene cannot end: the song comes back to " +
                    Place(position, row) + " without reaching " + std::string(end->Wants);
      return;
    }
    // The song passes the end on its way round, but on a row too short for the scene to see
    // it: each further turn is another chance.
    if (++missed_turns_ > kMissedTurns) {
      cannot_end_ = "the " + std::string(scene) +
                    " scene cannot end: the song goes round through " + std::string(end->Wants) +
                    " too briefly for the scene to see it, " + std::to_string(kMissedTurns) +
                    " times";
      return;
    }
    std::fill(first_seen_.begin(), first_seen_.end(), 0);
    ends_met_ = 0;
  }
  first_seen_[static_cast<size_t>(position) * 64 + (row & 63)] = ends_met_ + 1;
  if (end->Reached(position, row)) ++ends_met_;
}

void MusicWatch::Halted(std::string_view scene, uint8_t position, uint8_t row) {
  Enter(scene);
  const SceneEnd* end = FindSceneEnd(scene);
  if (!end || !cannot_end_.empty() || end->Reached(position, row)) return;
  cannot_end_ = "the " + std::string(scene) +
                " scene cannot end: the song halts (command F00) at " + Place(position, row) +
                " before " + std::string(end->Wants);
}

}  // namespace show
