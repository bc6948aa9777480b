// What the window and the sound device of a run are asked for: the command line fills it,
// the run passes it on to the window's sink. No SDL here: the run and the tools include it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "host/outputs/frame_png.h"
#include "host/window/scaling.h"
#include "show/show.h"

namespace host {

// Frames of the sound device's buffer at 44,100 Hz when none is asked for: 20 ms, one
// refresh's worth and a little more.
constexpr int kDefaultAudioBuffer = 882;

struct RealtimeOptions {
  ScalingMode Scaling = ScalingMode::Sharp;
  int Scale = 0;  // starting window size 320 N x 240 N; 0: the largest that fits the screen
  bool Fullscreen = false;
  bool Osd = true;  // the on-screen display over the picture after a key and while paused
  int AudioBuffer = kDefaultAudioBuffer;  // frames of the device's buffer at 44,100 Hz
  std::filesystem::path CaptureDirectory = ".";
  PictureSize RawShotSize;  // F12's picture of palette indexes (--frames-size)
  // The options of this run with every key given and typed so far, to map it and replay it
  // (viewer/viewer.h); empty when the run cannot seek (it records one unbroken run).
  std::function<show::ShowOptions()> SameShow;
  // A seek forward: the run goes on quietly on the same machine up to the machine time given.
  std::function<void(uint64_t)> SkipTo;
};

}  // namespace host
