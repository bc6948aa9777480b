// The video recorder: a sink that encodes every display refresh of a run, scaled to the
// recording's size, and the sound under it into an MP4, Matroska or WebM file via ffmpeg.
// Its parts: ffmpeg_process.h starts ffmpeg and pipes to it, ffmpeg_args.h holds every
// argument, frame_scaling.h the picture's size, stretches.h the encoding in stretches and
// mux.h the sound and the final mux; this file is the sink that ties them to a run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/outputs/ffmpeg_args.h"
#include "host/outputs/frame_scaling.h"
#include "host/outputs/mux.h"
#include "host/outputs/stretches.h"
#include "host/run/sink.h"

namespace host {

struct RecordOptions {
  std::filesystem::path File;
  FrameSize Size;
  bool Lossless = false;
  std::string Ffmpeg = "ffmpeg";  // looked up on PATH unless it holds a '/'
  // With a replay and more than one stretch, the picture is encoded once the run has
  // ended, by that many encoders at once, each fed by its own replay of the run; without,
  // the frames go to one encoder as the run makes them.
  RefreshReplay Replay;
  int Stretches = 1;
  int ThreadsPerEncoder = 0;  // 0: ffmpeg's choice
  // Frames a second of the picture for video sites (--record-rate); 0: the refresh rate.
  // Frame k is the refresh on screen k / Rate s after the first picture's start; such a
  // recording goes to one encoder as the run makes it.
  int Rate = 0;
  std::function<void(const RecordProgress&)> Progress;  // called now and then meanwhile
};

// The picture goes to ffmpeg through a pipe, encoded into a temporary file beside the
// output; the sound goes into a second temporary file. Finish muxes the two into a third
// temporary file and renames it to the output, so the output appears only when complete;
// the temporaries are removed on every way out.
//
// The recording starts at the first refresh in graphics mode (the text screens before it
// are not recorded) and ends with the run: refreshes without a picture after that (text
// mode at the end) are black frames. Recorded in stretches, each stretch is encoded into a
// temporary MP4 beside the output, and the stretches are joined as the picture is muxed.
class VideoRecorder : public Sink {
 public:
  VideoRecorder() = default;
  // A recorder that opens with these options when the run starts it.
  explicit VideoRecorder(RecordOptions options) : options_(std::move(options)) {}
  VideoRecorder(const VideoRecorder&) = delete;
  VideoRecorder& operator=(const VideoRecorder&) = delete;
  ~VideoRecorder() override;

  // Checks what Open needs, creating nothing: the extension, the output's directory, a
  // regular file or a name not yet taken (a video is renamed into place), and ffmpeg.
  static bool Check(const RecordOptions& options, std::string& error);
  // Checks, finds ffmpeg and starts it. Returns false with one line naming the output and
  // the cause.
  bool Open(const RecordOptions& options, std::string& error);
  bool Start(std::string& error) override { return Open(options_, error); }

  void Refresh(const platform::Refresh& refresh) override;
  // Not in stretches, whose replays give the pictures; the run itself then gives the sound.
  bool TakesPictures() const override;
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override;
  bool Finish(uint64_t end_time, int status, std::string& error) override;
  // Removes the temporary files and stops ffmpeg.
  void Discard() override;
  std::string Kept() const override { return options_.File.string(); }

  uint64_t FramesWritten() const { return frames_written_; }

 private:
  bool WriteFrame(const uint8_t* rgb);
  void Fail(std::string cause);
  bool EndEncoder(std::string& error);
  bool EncodeStretches(uint64_t last, std::string& error);
  bool StartSoundEncoder(std::string& error);
  // Creates the files in the making under a fresh name; false with the one line.
  bool ReserveParts(std::string& error);
  bool Stretched() const;

  RecordOptions options_;
  RecordFormat format_;
  std::string ffmpeg_;  // the program found
  std::filesystem::path target_;  // the file written: File, its links followed
  // The name the files in the making share: FILE.PID (and -N when that is taken).
  std::filesystem::path stem_;
  std::filesystem::path video_part_, sound_part_, output_part_, list_part_, audio_part_;
  std::vector<std::filesystem::path> stretch_parts_;
  pid_t encoder_ = -1;
  pid_t sound_encoder_ = -1;  // the sound's, while the stretches are encoded
  pid_t probe_ = -1;          // in stretches: the probe, while the run goes
  int pipe_ = -1;
  std::FILE* encoder_log_ = nullptr;  // ffmpeg's standard error
  RawSound sound_;
  bool started_ = false;
  uint64_t first_index_ = 0;        // the refresh of the first frame
  uint64_t frames_written_ = 0;
  int since_ = 0;  // signals before the current step (see StopAsked)
  std::vector<uint8_t> frame_, black_;
  // At a rate of its own: the refresh held in frame_ (on screen until the next), and the
  // frames up to machine time until written with it (black: with black).
  uint64_t held_index_ = 0;
  bool FramesUntil(uint64_t until, bool black);
};

}  // namespace host
