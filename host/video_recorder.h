// The video recorder: a sink that encodes every display refresh of a run, scaled to the
// recording's size, and the sound under it into an MP4, Matroska or WebM file via ffmpeg.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/run.h"
#include "host/sink.h"

namespace host {

// The recording's frame rate is the display's refresh rate exactly:
// 25,175,000 / (800 x 449) Hz = 125,875 / 1,796 Hz.
constexpr uint64_t kRecordRateNum = 125875;
constexpr uint64_t kRecordRateDen = 1796;

// Sound frames (44,100 a second) that lie before picture frame n of a recording. Frame n's
// span holds SamplesBefore(n + 1) - SamplesBefore(n) of them (629 or 630), so that picture
// and sound stay together however long the recording runs.
uint64_t SamplesBefore(uint64_t n);

struct FrameSize {
  int Width = 1600;
  int Height = 1200;
};

// "WxH", both even (the encoders' colour subsampling needs it), 2x2 to 7680x4320. The
// error quotes the text and says what is wrong with it.
bool ParseFrameSize(std::string_view text, FrameSize& size, std::string& error);

// Scales a 320 x 200 picture of palette indexes to width x height 8-bit RGB, nearest
// neighbour: each target pixel takes the source pixel under its centre.
void ScaleFrame(const uint8_t* pixels, const uint8_t* palette_rgb8, int width, int height,
                uint8_t* rgb);

// What the recording is encoded with: picked by the file's extension, lossy or lossless.
struct RecordFormat {
  std::string Muxer;                    // ffmpeg's name of the container
  std::vector<std::string> VideoCodec;  // ffmpeg's arguments for the picture
  std::vector<std::string> AudioCodec;  // and for the sound
  std::string Description;              // e.g. "H.264 and AAC"
};

// .mp4: H.264 and AAC (lossless: H.264 RGB and ALAC); .mkv: H.264 and FLAC (FFV1 and
// FLAC); .webm: VP9 and Vorbis (lossless VP9 RGB and Vorbis). Any other extension is an
// error naming the three.
bool ChooseRecordFormat(const std::filesystem::path& file, bool lossless, RecordFormat& format,
                        std::string& error);

struct RecordOptions {
  std::filesystem::path File;
  FrameSize Size;
  bool Lossless = false;
  std::string Ffmpeg = "ffmpeg";  // looked up on PATH unless it holds a '/'
};

// The picture goes to ffmpeg through a pipe, encoded into a temporary file beside the
// output; the sound goes into a second temporary file. Finish muxes the two into a third
// temporary file and renames it to the output, so the output appears only when complete;
// the temporaries are removed on every way out.
//
// The recording starts at the first refresh in graphics mode (the text screens before it
// are not recorded) and ends with the run: refreshes without a picture after that (text
// mode at the end) are black frames.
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
  bool Mux(std::string& error);

  RecordOptions options_;
  RecordFormat format_;
  std::string ffmpeg_;  // the program found
  std::filesystem::path video_part_, sound_part_, output_part_;
  pid_t encoder_ = -1;
  int pipe_ = -1;
  std::FILE* encoder_log_ = nullptr;  // ffmpeg's standard error
  std::FILE* sound_ = nullptr;
  bool started_ = false;
  uint64_t first_index_ = 0;        // the refresh of the first frame
  uint64_t first_sound_frame_ = 0;  // the machine's sound frame at its start
  uint64_t frames_written_ = 0;
  uint64_t sound_written_ = 0;
  std::vector<uint8_t> frame_, black_;
};

// The main command's recording when no window can open and no output was named.
constexpr const char* kDefaultRecording = "quaxel.mp4";
constexpr const char* kDefaultContactSheet = "quaxel-contact.png";

// When the run is headless only because there is no display (not asked with --headless)
// and no output is named, records the show to the two files above in the current
// directory, answering the prompt with I when standard input is not a terminal and no
// speed is given. Says so on standard error and returns true when it does.
bool ChooseDefaultRecording(RunOptions& run, bool asked_headless);
// After such a run: the paths of the files written, on standard error.
void ReportDefaultRecording(const RunOptions& run, int status);

}  // namespace host
