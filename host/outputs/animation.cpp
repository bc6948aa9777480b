// Animated WebP and APNG through ffmpeg.
#include "host/outputs/animation.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "host/outputs/ffmpeg_args.h"
#include "host/outputs/ffmpeg_process.h"
#include "host/outputs/frame_scaling.h"
#include "host/outputs/output_file.h"
#include "platform/clock.h"

namespace host {

namespace {

// Gives the extension in lower case with its dot, so "a.WEBP" yields ".webp", and an empty string
// when there is none. The cast to unsigned char is needed because tolower is undefined for
// negative char values.
std::string Extension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

bool IsWebp(const std::filesystem::path& file) { return Extension(file) == ".webp"; }

// The encoder's arguments past its input: lossless, looping for ever, the muxer.
std::vector<std::string> Codec(const std::filesystem::path& file) {
  // The muxer pair must stay the last two arguments: Start cuts them off for its trial run.
  // Whatever is not .webp is encoded as APNG.
  if (IsWebp(file)) {
    return {"-c:v", "libwebp_anim", "-lossless", "1", "-loop", "0", "-pix_fmt", "bgra", "-f", "webp"};
  }
  return {"-c:v", "apng", "-plays", "0", "-pix_fmt", "rgb24", "-f", "apng"};
}

std::string EncoderName(const std::filesystem::path& file) {
  return IsWebp(file) ? "WebP encoder (libwebp)" : "APNG encoder";
}

}  // namespace

bool IsAnimationFile(const std::filesystem::path& file) {
  const std::string ext = Extension(file);
  return ext == ".webp" || ext == ".apng";
}

bool AnimationRecorder::Check(const AnimationOptions& options, std::string& error) {
  const std::filesystem::path& file = options.File;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  // A file that does not exist yet passes both status tests; only an existing directory or special
  // file is refused.
  if (std::filesystem::is_directory(status)) {
    error = file.string() + ": is a directory (--record names a file)";
    return false;
  }
  if (!OutputFile::Check(file, error)) return false;
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = file.string() + ": not a regular file (--record writes a file, renamed into place when complete)";
    return false;
  }
  if (FindProgram(options.Ffmpeg).empty()) {
    error = file.string() + ": an animated " + (IsWebp(file) ? "WebP" : "PNG") + " needs " + options.Ffmpeg +
            ", which is not installed (the package ffmpeg installs it)";
    return false;
  }
  return true;
}

bool AnimationRecorder::Start(std::string& error) {
  const std::filesystem::path& file = options_.File;
  if (!Check(options_, error)) return false;
  ffmpeg_ = FindProgram(options_.Ffmpeg);
  log_ = std::tmpfile();
  if (!log_) {
    error = file.string() + ": cannot start ffmpeg: " + ErrnoText(errno);
    return false;
  }
  // A tenth of a second of a plain picture through the encoder: an ffmpeg without it fails.
  std::vector<std::string> probe = {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                    "-i", "color=size=16x16:duration=0.1"};
  const std::vector<std::string> codec = Codec(file);
  // Everything but the closing "-f" and muxer name, so the trial runs the real codec options while
  // its output goes to the null muxer.
  probe.insert(probe.end(), codec.begin(), codec.end() - 2);
  probe.insert(probe.end(), {"-f", "null", "-"});
  const pid_t pid = Spawn(ffmpeg_, probe, -1, log_, error);
  const std::string cause = pid < 0 ? error : WaitFor(pid, log_, StopCount());
  if (!cause.empty()) {
    error = file.string() + ": this ffmpeg has no " + EncoderName(file) + " (" + cause + ")";
    Discard();
    return false;
  }
  // A fresh log keeps the trial's messages out of the encoder's. If it cannot be opened, the test
  // of log_ before StartEncoder catches it.
  std::fclose(log_);
  log_ = std::tmpfile();
  target_ = LinkTarget(file);
  // The part file sits in the target's own directory, because rename cannot cross file systems.
  // For out.webp and process 4321 it is out.webp.4321.part.
  part_ = target_;
  part_ += "." + std::to_string(getpid()) + ".part";
  // O_EXCL refuses a name that already exists instead of truncating that file.
  const int fd = open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = file.string() + ": cannot create " + part_.string() + ": " + ErrnoText(errno);
    // Cleared first, so that Discard does not remove a file this recorder did not create.
    part_.clear();
    Discard();
    return false;
  }
  close(fd);
  const std::string rate = options_.Rate > 0 ? std::to_string(options_.Rate)
                                             : std::to_string(kRecordRateNum) + "/" + std::to_string(kRecordRateDen);
  // Raw video has no header: ffmpeg cuts the pipe into frames by these values alone, 320 x 200 x 3
  // = 192000 bytes each, so they must agree with what Write sends.
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "rawvideo",
                                   "-pix_fmt", "rgb24", "-video_size", "320x200", "-framerate", rate,
                                   "-i", "pipe:0", "-map", "0:v", "-vf",
                                   "scale=" + std::to_string(options_.Size.Width) + ":" +
                                       std::to_string(options_.Size.Height) + ":flags=neighbor"};
  args.insert(args.end(), codec.begin(), codec.end());
  // The file was created above, hence -y.
  args.insert(args.end(), {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-y", FfmpegPath(part_)});
  if (!log_ || !StartEncoder(ffmpeg_, args, log_, encoder_, pipe_, error)) {
    error = file.string() + ": cannot start ffmpeg: " + error;
    Discard();
    return false;
  }
  frame_.resize(kSourceBytes);
  black_.assign(kSourceBytes, 0);
  return true;
}

// A failed write sets Failure, which stops all later frames and which Finish reports. frames_
// counts written frames only, and FramesUntil takes the next frame's time from it.
bool AnimationRecorder::Write(const uint8_t* rgb) {
  if (!WriteWhole(pipe_, rgb, kSourceBytes, StopCount())) {
    Failure = options_.File.string() + ": ffmpeg stopped taking frames";
    return false;
  }
  ++frames_;
  return true;
}

bool AnimationRecorder::FramesUntil(uint64_t until, bool black) {
  if (options_.Rate == 0) {
    // Every refresh is a frame: one for each refresh that starts before until.
    while (Failure.empty() && platform::RefreshStart(first_index_ + frames_) < until) {
      if (!Write(black ? black_.data() : frame_.data())) return false;
    }
    return Failure.empty();
  }
  // Frame k is due k / Rate seconds after start and is written if that is before until.
  // Multiplying out keeps this in whole numbers without drift, and 128 bits keep the products from
  // overflowing. At Rate 10 with until half a second after start, frames 0 to 4 are written and
  // frame 5 waits for the next call. until must not lie before start, or the unsigned difference
  // wraps.
  const uint64_t start = platform::RefreshStart(first_index_);
  const auto rate = static_cast<unsigned __int128>(options_.Rate);
  while (Failure.empty() && static_cast<unsigned __int128>(frames_) * platform::kPitHz < (until - start) * rate) {
    if (!Write(black ? black_.data() : frame_.data())) return false;
  }
  return Failure.empty();
}

// A picture is held in frame_ until the next one arrives, since only then is the gap after it
// known. If 10 is held and 13 comes at its start, refresh 10 shows the picture, and 11 and 12 are
// black.
void AnimationRecorder::Refresh(const platform::Refresh& refresh) {
  if (!Failure.empty() || pipe_ < 0) return;
  if (!started_) {
    started_ = true;
    first_index_ = refresh.Index;
  } else if (!FramesUntil(platform::RefreshStart(held_index_ + 1), false) || !FramesUntil(refresh.Time, true)) {
    return;
  }
  // Overwrites the held picture, so its frames must be written by now.
  RefreshRgb(refresh, frame_.data());
  held_index_ = refresh.Index;
}

bool AnimationRecorder::Finish(uint64_t end_time, int /*status*/, std::string& error) {
  auto fail = [&](const std::string& cause) {
    Discard();
    error = options_.File.string() + ": " + cause + "; nothing was written";
    return false;
  };
  if (!Failure.empty()) {
    error = Failure;
    Discard();
    return false;
  }
  if (!started_) return fail("the run ended before its first picture");
  // The refresh running at end_time is included: with 20 held and an end within 22, 21 and 22 are
  // black.
  const uint64_t last = platform::RefreshAt(end_time);
  if (!FramesUntil(platform::RefreshStart(held_index_ + 1), false) ||
      !FramesUntil(platform::RefreshStart(last + 1), true)) {
    error = Failure;
    Discard();
    return false;
  }
  // Closing the pipe is ffmpeg's end of input; it has to come before the wait, or ffmpeg would go
  // on expecting frames.
  close(pipe_);
  pipe_ = -1;
  const std::string cause = WaitFor(encoder_, log_, StopCount());
  // Already waited for, so Discard must not kill this process id.
  encoder_ = -1;
  if (!cause.empty()) return fail(cause);
  std::error_code ec;
  std::filesystem::rename(part_, target_, ec);
  if (ec) return fail("cannot rename " + part_.string() + ": " + ec.message());
  // The part file now bears the final name; clearing the path leaves Discard nothing to remove.
  part_.clear();
  Discard();
  return true;
}

// Can run repeatedly and at any stage, as the destructor calls it too: each resource is reset once
// released. The encoder is killed before its part file is removed.
void AnimationRecorder::Discard() {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  if (encoder_ >= 0) {
    Kill(encoder_);
    encoder_ = -1;
  }
  if (log_) std::fclose(log_);
  log_ = nullptr;
  std::error_code ec;
  if (!part_.empty()) std::filesystem::remove(part_, ec);
  part_.clear();
}

}  // namespace host
