// An animated WebP or PNG (APNG) of a run or a clip, through ffmpeg: the refreshes as
// 320 x 200 RGB at their exact times, scaled nearest-neighbour by ffmpeg, lossless (the
// demo's colours exactly), looping for ever, no sound. WebP counts frame times in
// milliseconds, APNG as a fraction of a second per frame.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/outputs/frame_png.h"
#include "host/run/sink.h"

namespace host {

// Whether --record names an animated picture ffmpeg makes: .webp or .apng (any case).
bool IsAnimationFile(const std::filesystem::path& file);

struct AnimationOptions {
  std::filesystem::path File;
  PictureSize Size{640, 480};
  int Rate = 0;  // frames a second; 0: every refresh at the refresh rate
  std::string Ffmpeg = "ffmpeg";
};

// Frame k shows the refresh on screen k / Rate s after the first picture (every refresh at
// the refresh rate by default), black where there was no picture, up to the run's end.
// Written to FILE.PID.part beside the output and renamed over it when complete.
class AnimationRecorder : public Sink {
 public:
  explicit AnimationRecorder(AnimationOptions options) : options_(std::move(options)) {}
  AnimationRecorder(const AnimationRecorder&) = delete;
  AnimationRecorder& operator=(const AnimationRecorder&) = delete;
  ~AnimationRecorder() override { Discard(); }

  // The extension, the output's directory, a regular file or a new name, and ffmpeg.
  static bool Check(const AnimationOptions& options, std::string& error);
  // Finds ffmpeg, tries its encoder on a tiny picture and starts it.
  bool Start(std::string& error) override;
  void Refresh(const platform::Refresh& refresh) override;
  bool TakesSound() const override { return false; }
  bool Finish(uint64_t end_time, int status, std::string& error) override;
  void Discard() override;
  std::string Kept() const override { return options_.File.string(); }

 private:
  bool FramesUntil(uint64_t until, bool black);
  bool Write(const uint8_t* rgb);

  AnimationOptions options_;
  std::string ffmpeg_;
  std::filesystem::path target_, part_;
  pid_t encoder_ = -1;
  int pipe_ = -1;
  std::FILE* log_ = nullptr;
  bool started_ = false;
  uint64_t first_index_ = 0, held_index_ = 0, frames_ = 0;
  std::vector<uint8_t> frame_, black_;
};

}  // namespace host
