// The viewer's rules: seeks, jumps, pause, step, the key help and the display's content.
#include "viewer/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/clock.h"

namespace viewer {

namespace {

// Machine time counts ticks of this clock: seconds times kPit give ticks, ticks over kPit give
// seconds.
constexpr double kPit = static_cast<double>(platform::kPitHz);

std::string Signed(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.0f s", seconds);
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> KeyHelp() {
  return {
      {"Space, Pause", "pause and go on (a tap on the page)"},
      {"Left, Right", "5 s back, 5 s on"},
      {"Left, Right paused", "one refresh back, one refresh on"},
      {"Down, Up", "60 s back, 60 s on"},
      {"1 .. 6", "intro, tunnel, parade, noise, shake, fade"},
      {"Page Down", "the next scene"},
      {"Page Up", "this scene's start (twice: the one before)"},
      {"Home", "the start of the show"},
      {"F1, H", "this help, and away again"},
      {"F11, Alt+Enter", "fullscreen"},
      {"F12", "a screenshot (the window)"},
      {"Esc, Ctrl+Q", "quit (the window)"},
  };
}

std::string Clock(double seconds) {
  // Written as a negated test so that NaN also becomes 0 before the conversion to int; 65.5 gives
  // "1:05.5".
  if (!(seconds > 0)) seconds = 0;
  const int minutes = static_cast<int>(seconds / 60);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%04.1f", minutes, seconds - 60.0 * minutes);
  return text;
}

// Runs the mapper at the first need and keeps its result. Without a mapper the map is empty: Start
// and End 0, no scenes.
const ShowMap& Viewer::NeedMap() {
  if (!map_) map_ = mapper_ ? mapper_() : ShowMap{};
  return *map_;
}

// Where a relative seek counts from. A seek not yet taken wins, so quick presses add up: at 100 s
// two 5 s steps on aim at about 105 s, then 110 s. Once it is taken, landed_ stands in while heard
// is still behind it.
uint64_t Viewer::Base(uint64_t heard) const {
  return pending_ ? *pending_ : std::max(heard, landed_);
}

// Reads map_ directly, so NeedMap must have run before. A negative target leaves at the first
// test, ahead of the conversion to unsigned.
uint64_t Viewer::Bound(double target) const {
  const ShowMap& map = *map_;
  // Before the start: the prompt's answer. Past the end: the closing fade.
  if (target <= static_cast<double>(map.Start)) return map.Start;
  if (map.End > 0 && target >= static_cast<double>(map.End) && !map.Scenes.empty()) {
    return map.Scenes.back().second;
  }
  // On the first refresh at or after it, so the picture and the sound start together.
  const uint64_t t = static_cast<uint64_t>(target);
  uint64_t k = platform::RefreshAt(t);
  if (platform::RefreshStart(k) < t) ++k;
  return platform::RefreshStart(k);
}

// Moves nothing itself: the target waits in pending_ until TakeSeek, and the answer carries it
// too.
Answer Viewer::SeekTo(uint64_t target, std::string note, double now) {
  pending_ = target;
  landed_ = target;
  note_ = std::move(note);
  shown_until_ = now + kDisplaySeconds;
  return Answer{Action::Seek, target};
}

// now is in seconds, heard and shown are machine times; scene counts from 1 and matters only for
// Key::Scene.
Answer Viewer::Press(Key key, double now, uint64_t heard, uint64_t shown, int scene) {
  // Worked out before the reset below, which makes any other key in between break the pair.
  const bool page_up_again =
      key == Key::ThisScene && last_page_up_ && now - *last_page_up_ < kPageUpAgainSeconds;
  last_page_up_.reset();
  switch (key) {
    case Key::PlayPause:
      SetPaused(!paused_, now);
      return Answer{paused_ ? Action::Pause : Action::Resume};
    case Key::Help:
      help_ = !help_;
      return Answer{Action::Help};
    case Key::On:
      if (paused_) {
        note_ = "one refresh on";
        shown_until_ = now + kDisplaySeconds;
        return Answer{Action::Step};
      }
      [[fallthrough]];
    case Key::Back:
    case Key::BackLong:
    case Key::OnLong: {
      NeedMap();
      const uint64_t base = Base(heard);
      if (key == Key::Back && paused_) {
        // The refresh before the one on screen (or before where the last seek goes).
        const uint64_t at = pending_ ? *pending_ : shown;
        const uint64_t k = platform::RefreshAt(at);
        // At refresh 0 there is none before, and k - 1 would wrap round.
        const uint64_t before = k > 0 ? platform::RefreshStart(k - 1) : 0;
        return SeekTo(std::max(before, map_->Start), "one refresh back", now);
      }
      const double seconds = key == Key::Back       ? -kShortSeekSeconds
                             : key == Key::On       ? kShortSeekSeconds
                             : key == Key::BackLong ? -kLongSeekSeconds
                                                    : kLongSeekSeconds;
      // The note names the step asked for, even where Bound cuts it short.
      return SeekTo(Bound(static_cast<double>(base) + seconds * kPit), Signed(seconds), now);
    }
    case Key::Home:
      return SeekTo(NeedMap().Start, "the show's start", now);
    case Key::Scene:
    case Key::NextScene:
    case Key::ThisScene: {
      const ShowMap& map = NeedMap();
      int target = scene - 1;
      if (key != Key::Scene) {
        const int current = SceneAt(map, Base(heard));
        // In the scene with index 2, the first Page Up aims at 2 and a second soon after at 1,
        // even if playback has already moved past that start. Before the first scene current is
        // -1, so the next scene is 0.
        target = key == Key::NextScene ? current + 1 : page_up_again ? current - 1 : current;
      }
      if (key == Key::ThisScene) last_page_up_ = now;
      // Past the last scene nothing is sought and the old note stays.
      if (target >= static_cast<int>(map.Scenes.size())) return Answer{};
      if (target < 0) return SeekTo(map.Start, "the show's start", now);
      const auto& [name, start] = map.Scenes[static_cast<size_t>(target)];
      char note[64];
      std::snprintf(note, sizeof note, "scene %d: %s", target + 1, name.c_str());
      return SeekTo(start, note, now);
    }
  }
  return Answer{};
}

// share runs from 0 at Start to 1 at End: 0.5 of a 100 s show notes "0:50.0". A share of 1 reaches
// End, which Bound turns into the last scene's start.
Answer Viewer::SeekShare(double share, double now) {
  const ShowMap& map = NeedMap();
  last_page_up_.reset();
  if (map.End <= map.Start) return Answer{};
  const double span = static_cast<double>(map.End - map.Start);
  const double target = static_cast<double>(map.Start) + std::clamp(share, 0.0, 1.0) * span;
  return SeekTo(Bound(target), Clock((target - static_cast<double>(map.Start)) / kPit), now);
}

// Hands a target out once; landed_ keeps it for Base.
std::optional<uint64_t> Viewer::TakeSeek() {
  std::optional<uint64_t> target = pending_;
  pending_.reset();
  return target;
}

void Viewer::SetPaused(bool paused, double now) {
  paused_ = paused;
  note_ = paused ? "paused" : "playing";
  shown_until_ = now + kDisplaySeconds;
}

Overlay Viewer::Show(double now, uint64_t heard, const show::Whereabouts& where) const {
  Overlay d;
  d.Paused = paused_;
  d.Help = help_;
  // A pause keeps the display up, while the note still runs out at shown_until_.
  d.Shown = paused_ || now < shown_until_;
  d.Note = now < shown_until_ ? note_ : "";
  if (!where.Scene.empty()) {
    char place[48];
    std::snprintf(place, sizeof place, "position %d:row %d", where.Position, where.Row);
    d.Place = place;
  }
  // Being const, this never runs the mapper: until a map exists, scene, time and marks stay unset.
  if (!map_) return d;
  const ShowMap& map = *map_;
  const double start = static_cast<double>(map.Start);
  const double length = map.End > map.Start ? static_cast<double>(map.End) - start : 0;
  // Subtracted as doubles, so a time before Start gives 0 instead of wrapping.
  const double at = std::max(static_cast<double>(heard) - start, 0.0);
  const int scene = SceneAt(map, heard);
  if (scene >= 0) {
    d.Scene = std::to_string(scene + 1) + "/" + std::to_string(map.Scenes.size()) + " " +
              map.Scenes[static_cast<size_t>(scene)].first;
  }
  d.Time = Clock(at / kPit);
  // Also guards the divisions below: an empty map has length 0.
  if (length > 0) {
    d.Time += " / " + Clock(length / kPit);
    d.Done = std::min(at / length, 1.0);
    for (const auto& [name, t] : map.Scenes) d.Marks.push_back((static_cast<double>(t) - start) / length);
  }
  return d;
}

}  // namespace viewer
