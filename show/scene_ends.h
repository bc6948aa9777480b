// The music's places that end the scenes: each scene runs until the song's position and row
// meet its condition. The scenes test these; the host and the tools read them to tell whether
// a song lets the show end.
#pragma once

#include <cstdint>
#include <string_view>

namespace show {

struct SceneEnd {
  std::string_view Scene;                          // the scene's name, as the show publishes it
  bool (*Reached)(uint8_t position, uint8_t row);  // the scene ends once this holds
  std::string_view Wants;                          // the condition in words: "position 2"
};

inline constexpr SceneEnd kIntroEnd{"intro", [](uint8_t p, uint8_t) { return p == 2; },
                                    "position 2"};
inline constexpr SceneEnd kTunnelEnd{"tunnel", [](uint8_t p, uint8_t) { return p == 3; },
                                     "position 3"};
inline constexpr SceneEnd kParadeEnd{"parade", [](uint8_t p, uint8_t) { return p == 12; },
                                     "position 12"};
inline constexpr SceneEnd kNoiseEnd{"noise", [](uint8_t p, uint8_t) { return p >= 13; },
                                    "a position of 13 or more"};
// The last scene's end, which is also the end of the music the show plays through.
inline constexpr uint8_t kShakeEndPosition = 14;
inline constexpr uint8_t kShakeEndRow = 53;
inline constexpr SceneEnd kShakeEnd{
    "shake", [](uint8_t p, uint8_t r) { return p >= kShakeEndPosition && r >= kShakeEndRow; },
    "position 14 row 53"};

// In the order the show runs them; the closing fade ends by itself.
inline constexpr SceneEnd kSceneEnds[] = {kIntroEnd, kTunnelEnd, kParadeEnd, kNoiseEnd, kShakeEnd};

// The end of the named scene; null for a scene the music does not end.
inline const SceneEnd* FindSceneEnd(std::string_view scene) {
  for (const SceneEnd& end : kSceneEnds) {
    if (end.Scene == scene) return &end;
  }
  return nullptr;
}

}  // namespace show
