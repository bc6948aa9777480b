// The video recorder: a sink that encodes every display refresh of a run, scaled to the
// recording's size, and the sound under it into an MP4, Matroska or WebM file via ffmpeg.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/run/run.h"
#include "host/run/sink.h"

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
  // Options of ffmpeg's scaler past the size and nearest-neighbour: the YUV matrix and
  // range of a YUV picture, which the stream is tagged with.
  std::string ScaleOptions;
  // The picture can be encoded in stretches joined without re-encoding (H.264).
  bool Segmentable = false;
};

// .mp4: H.264 and AAC (lossless: H.264 RGB and ALAC); .mkv: H.264 and FLAC (FFV1 and
// FLAC); .webm: VP9 and Vorbis (lossless VP9 RGB and Vorbis). Any other extension is an
// error naming the three.
bool ChooseRecordFormat(const std::filesystem::path& file, bool lossless, RecordFormat& format,
                        std::string& error);

// Replays the run from its start, silently up to refresh first, hands every refresh from
// first to last to sink and stops after last (or at the run's end, if that comes first).
// Returns false with the cause when the replay does not get there (a signal stops it).
using RefreshReplay =
    std::function<bool(uint64_t first, uint64_t last, Sink& sink, std::string& error)>;

// How far a recording in stretches has got, for a progress line.
struct RecordProgress {
  uint64_t Done = 0;     // frames encoded
  uint64_t Total = 0;    // frames of the recording
  uint64_t Reached = 0;  // every refresh before this one is encoded
};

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
  std::function<void(const RecordProgress&)> Progress;  // called now and then meanwhile
};

// Stretches and encoder threads for a recording on this computer: one stretch per core the
// program may run on, fewer when the memory available would not hold their encoders.
void ChooseStretches(RecordOptions& options);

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
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override;
  bool Finish(uint64_t end_time, int status, std::string& error) override;
  // Removes the temporary files and stops ffmpeg.
  void Discard() override;
  std::string Kept() const override { return options_.File.string(); }

  uint64_t FramesWritten() const { return frames_written_; }

 private:
  class Stretch;
  bool WriteFrame(const uint8_t* rgb);
  void Fail(std::string cause);
  bool EndEncoder(std::string& error);
  bool EncodeStretches(uint64_t last, std::string& error);
  bool StartSoundEncoder(std::string& error);
  bool Mux(std::string& error);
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
// speed is given. Says so on standard error, with why there is no display, and returns
// true when it does.
bool ChooseDefaultRecording(RunOptions& run, bool asked_headless, std::string_view why = {});
// After such a run: the paths of the files written, on standard error.
void ReportDefaultRecording(const RunOptions& run, int status);

}  // namespace host
