// The video recorder: the sink that feeds a run's pictures and sound to ffmpeg, in one
// piece as the run makes them or in stretches once it has ended, and muxes them at its end.
#include "host/outputs/video_recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "host/outputs/ffmpeg_process.h"
#include "host/outputs/output_file.h"
#include "host/run/exit_status.h"
#include "platform/machine.h"

namespace host {

namespace {

// What a probe still going when a signal has stopped the run is given before it is taken
// for one that hangs: it takes 0.1 to 0.2 s on an idle machine.
constexpr std::chrono::milliseconds kProbeGrace{3000};

// A name as typed, in quotes (a line break shown as \n).
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
  }
  return quoted + "'";
}

std::filesystem::path WithSuffix(const std::filesystem::path& file, const char* suffix) {
  std::filesystem::path p = file;
  p += suffix;
  return p;
}

// Creates path as a new empty file, never one that is there already.
bool CreateNew(const std::filesystem::path& path, int& code) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  code = fd < 0 ? errno : 0;
  if (fd >= 0) close(fd);
  return fd >= 0;
}

}  // namespace

VideoRecorder::~VideoRecorder() {
  Discard();
}

namespace {

// Whether a recording of this format with these options is encoded in stretches once the
// run has ended, from replays of it.
bool InStretches(const RecordFormat& format, const RecordOptions& options) {
  return format.Segmentable && options.Replay && options.Stretches > 1 && options.Rate == 0;
}

}  // namespace

bool VideoRecorder::Stretched() const { return InStretches(format_, options_); }

bool VideoRecorder::TakesPictures() const {
  // Known from the options before Start: the run itself then gives only the sound.
  RecordFormat format;
  std::string error;
  return !ChooseRecordFormat(options_.File, options_.Lossless, format, error) ||
         !InStretches(format, options_);
}

bool VideoRecorder::FramesUntil(uint64_t until, bool black) {
  const uint64_t start = platform::RefreshStart(first_index_);
  const auto rate = static_cast<unsigned __int128>(options_.Rate);
  // Frame n falls at start + n / Rate seconds.
  while (static_cast<unsigned __int128>(frames_written_) * platform::kPitHz < (until - start) * rate) {
    if (!WriteFrame(black ? black_.data() : frame_.data())) return false;
  }
  return true;
}

bool VideoRecorder::Check(const RecordOptions& options, std::string& error) {
  const std::filesystem::path& file = options.File;
  RecordFormat format;
  if (!ChooseRecordFormat(file, options.Lossless, format, error)) return false;
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (std::filesystem::is_directory(status)) {
    error = file.string() + ": is a directory (--record names a video file)";
    return false;
  }
  if (!OutputFile::Check(file, error)) return false;
  // Every other character reaches ffmpeg as it is (see FfmpegPath); a line break would
  // break the list of stretches that ffmpeg joins.
  if (file.string().find_first_of("\n\r") != std::string::npos) {
    error = Quoted(file.string()) + ": a video's name cannot hold a line break (ffmpeg's lists are lines)";
    return false;
  }
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    error = file.string() + ": not a regular file (--record writes a file, renamed into place when complete)";
    return false;
  }
  if (FindProgram(options.Ffmpeg).empty()) {
    error = file.string() + ": recording needs " + options.Ffmpeg +
            ", which is not installed (the package ffmpeg installs it)";
    return false;
  }
  return true;
}

bool VideoRecorder::ReserveParts(std::string& error) {
  const std::filesystem::path& file = options_.File;
  // A link is followed: the file it names is the one replaced (or made), the link stays.
  target_ = LinkTarget(file);
  // The files in the making, under a name of this process's own beside the video, each
  // created new: a file that happens to have one of these names is never overwritten, nor
  // removed when the recording is discarded.
  for (int attempt = 0; attempt < 100; ++attempt) {
    stem_ = target_;
    stem_ += "." + std::to_string(getpid()) + (attempt ? "-" + std::to_string(attempt) : "");
    std::vector<std::filesystem::path*> parts = {&sound_part_, &video_part_, &output_part_,
                                                 &list_part_, &audio_part_};
    std::vector<std::string> suffixes = {".sound.part", ".video.part", ".part", ".list.part",
                                         ".audio.part"};
    // In stretches, every stretch's file too, as many as there can be: none is found taken
    // once the run has ended.
    stretch_parts_.assign(Stretched() ? MostStretches(options_.Stretches) : 0, {});
    for (size_t k = 0; k < stretch_parts_.size(); ++k) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".%02u.part", static_cast<unsigned>(k));
      parts.push_back(&stretch_parts_[k]);
      suffixes.push_back(suffix);
    }
    size_t taken = 0;
    int code = 0;
    for (; taken < parts.size(); ++taken) {
      *parts[taken] = WithSuffix(stem_, suffixes[taken].c_str());
      if (!CreateNew(*parts[taken], code)) break;
    }
    if (taken == parts.size()) break;
    for (size_t k = 0; k <= taken; ++k) {
      if (k < taken) unlink(parts[k]->c_str());
      parts[k]->clear();
    }
    stretch_parts_.clear();
    if (code != EEXIST || attempt == 99) {
      error = file.string() + ": cannot create " +
              WithSuffix(stem_, suffixes[taken].c_str()).string() + ": " + ErrnoText(code);
      return false;
    }
  }
  errno = 0;
  if (!sound_.Open(sound_part_)) {
    error = file.string() + ": cannot create " + sound_part_.string() + ": " + ErrnoText(errno);
    Discard();
    return false;
  }
  return true;
}

bool VideoRecorder::Open(const RecordOptions& options, std::string& error) {
  options_ = options;
  const std::filesystem::path& file = options.File;
  if (!Check(options, error)) return false;
  AllowStarts();
  since_ = StopCount();
  ChooseRecordFormat(file, options.Lossless, format_, error);
  if (options.Rate > 0) format_.RateNum = static_cast<uint64_t>(options.Rate), format_.RateDen = 1;
  ffmpeg_ = FindProgram(options.Ffmpeg);
  if (!ReserveParts(error)) return false;
  encoder_log_ = std::tmpfile();
  if (!encoder_log_) {
    error = file.string() + ": cannot start ffmpeg: " + ErrnoText(errno);
    Discard();
    return false;
  }
  frame_.resize(kSourceBytes);
  black_.assign(kSourceBytes, 0);
  // In stretches, the encoders start when the run has ended; a broken ffmpeg is found by a
  // probe that runs beside the run (as long as the run itself, at L) and is waited for at
  // its end, before any encoder starts.
  if (Stretched()) {
    probe_ = Spawn(ffmpeg_, ProbeArgs(format_), -1, encoder_log_, error);
    if (probe_ >= 0) return true;
    error = file.string() + ": " + error;
    Discard();
    return false;
  }
  const std::vector<std::string> args =
      PipeEncoderArgs(options_.Size, options_.ThreadsPerEncoder, format_, video_part_);
  if (!StartEncoder(ffmpeg_, args, encoder_log_, encoder_, pipe_, error)) {
    error = file.string() + ": " + error;
    Discard();
    return false;
  }
  return true;
}

void VideoRecorder::Fail(std::string cause) {
  if (Failure.empty()) Failure = options_.File.string() + ": " + cause + "; nothing was written";
}

bool VideoRecorder::WriteFrame(const uint8_t* rgb) {
  // A signal that comes while the pipe is full stops the write: one before it (which ends the
  // run) does not, so that what was recorded up to it is finished.
  if (!WriteWhole(pipe_, rgb, frame_.size(), StopCount())) {
    // ffmpeg has stopped reading: it has failed, and says why in its log.
    close(pipe_);
    pipe_ = -1;
    std::string cause = WaitFor(encoder_, encoder_log_, since_);
    encoder_ = -1;
    if (cause.empty()) cause = "ffmpeg stopped reading the frames";
    Fail(cause);
    return false;
  }
  ++frames_written_;
  return true;
}

void VideoRecorder::Refresh(const platform::Refresh& refresh) {
  if (!Failure.empty()) return;
  if (!started_) {
    started_ = true;
    first_index_ = refresh.Index;
    // The sound frames the machine has given out when this refresh starts.
    sound_.StartAt(static_cast<uint64_t>(
        static_cast<unsigned __int128>(platform::RefreshStart(refresh.Index)) *
        platform::kAudioRate / platform::kPitHz));
  }
  if (Stretched() || pipe_ < 0) return;  // the stretches' replays give the pictures
  if (options_.Rate > 0) {
    // The frames before this refresh show the one held, then black for the refreshes
    // without a picture since.
    if (refresh.Index > first_index_ &&
        (!FramesUntil(platform::RefreshStart(held_index_ + 1), false) || !FramesUntil(refresh.Time, true))) {
      return;
    }
    RefreshRgb(refresh, frame_.data());
    held_index_ = refresh.Index;
    return;
  }
  while (first_index_ + frames_written_ < refresh.Index) {
    if (!WriteFrame(black_.data())) return;
  }
  RefreshRgb(refresh, frame_.data());
  WriteFrame(frame_.data());
}

bool VideoRecorder::EncodeStretches(uint64_t last, std::string& error) {
  StretchJob job;
  job.Ffmpeg = ffmpeg_;
  job.First = first_index_;
  job.Last = last;
  job.Workers = options_.Stretches;
  job.Replay = options_.Replay;
  job.Progress = options_.Progress;
  job.Args = [this](const std::filesystem::path& part) {
    return StretchEncoderArgs(options_.Size, options_.ThreadsPerEncoder, format_, part);
  };
  job.Since = since_;
  // The stretches' files were made with the others; those not needed go now.
  const uint64_t count = StretchCount(last - first_index_ + 1, options_.Stretches);
  while (stretch_parts_.size() > count) {
    unlink(stretch_parts_.back().c_str());
    stretch_parts_.pop_back();
  }
  job.Parts = stretch_parts_;
  if (!EncodeInStretches(job, error)) return false;
  frames_written_ = last - first_index_ + 1;
  // The list of the stretches in order, for ffmpeg's concat reader; beside them, so that
  // their names alone find them.
  std::ofstream list(list_part_, std::ios::binary);
  list << ConcatList(stretch_parts_);
  list.close();
  if (!list) {
    error = "cannot write " + list_part_.string();
    return false;
  }
  return true;
}

void VideoRecorder::Audio(uint64_t first_frame, const int16_t* lr, size_t frames) {
  if (!started_ || !Failure.empty() || !sound_.IsOpen()) return;
  if (!sound_.Append(first_frame, lr, frames)) {
    Fail("cannot write " + sound_part_.string() + ": " + ErrnoText(errno));
  }
}

bool VideoRecorder::EndEncoder(std::string& error) {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  if (encoder_ < 0) return true;
  const std::string cause = WaitFor(encoder_, encoder_log_, since_);
  encoder_ = -1;
  if (cause.empty()) return true;
  error = cause;
  return false;
}

bool VideoRecorder::StartSoundEncoder(std::string& error) {
  if (!encoder_log_) encoder_log_ = std::tmpfile();
  if (!encoder_log_) {
    error = "cannot start ffmpeg: " + ErrnoText(errno);
    return false;
  }
  sound_encoder_ =
      Spawn(ffmpeg_, SoundEncoderArgs(format_, sound_part_, audio_part_), -1, encoder_log_, error);
  return sound_encoder_ >= 0;
}

bool VideoRecorder::Finish(uint64_t end_time, int /*status*/, std::string& error) {
  if (!Failure.empty()) {
    Discard();
    error = Failure;
    return false;
  }
  if (probe_ >= 0) {
    // The probe has mostly ended with the run. A run stopped by a signal is finished up to
    // the stop, so a probe still going then is given a moment before it is taken for one
    // that hangs (ended as the signal would have ended it had the run waited for it); a
    // signal meanwhile stops it at once. A failed probe means nothing could be recorded.
    const std::string cause =
        StopAsked(since_) ? WaitFor(probe_, encoder_log_, StopCount(), kProbeGrace)
                          : WaitFor(probe_, encoder_log_, StopCount());
    probe_ = -1;
    std::fclose(encoder_log_);
    encoder_log_ = nullptr;
    if (!cause.empty()) {
      Discard();
      if (!StopAsked(since_)) FailureStatus = kExitCantCreate;
      error = options_.File.string() + ": " + cause + "; nothing was written";
      return false;
    }
  }
  since_ = StopCount();  // a signal from now on stops the encoding and the mux
  auto fail = [&](const std::string& cause) {
    Discard();
    // A stop kills the encoders, whose own failures follow from it.
    const std::string why = StopAsked(since_) ? StopCause() + " while encoding" : cause;
    error = options_.File.string() + ": " + why + "; nothing was written";
    return false;
  };
  if (!started_) return fail("the run ended before its first picture");
  // Every refresh up to the end of the run is a frame: the text screen at the end is black.
  const uint64_t last = platform::RefreshAt(end_time);
  std::string cause;
  // The sound holds exactly the samples of the frames' spans.
  auto end_sound = [&](uint64_t frames) {
    if (!sound_.End(SamplesBefore(frames))) {
      cause = "cannot write " + sound_part_.string() + ": " + ErrnoText(errno);
      return false;
    }
    return true;
  };
  if (Stretched()) {
    // The sound is encoded meanwhile, by an encoder of its own.
    if (!end_sound(last - first_index_ + 1) || !StartSoundEncoder(cause)) return fail(cause);
    if (!EncodeStretches(last, cause)) return fail(cause);
    const std::string sound_cause = WaitFor(sound_encoder_, encoder_log_, since_);
    sound_encoder_ = -1;
    if (!sound_cause.empty()) return fail(sound_cause);
  } else if (options_.Rate > 0) {
    // Every refresh up to the end of the run, at the frames' own rate.
    if (!FramesUntil(platform::RefreshStart(held_index_ + 1), false) ||
        !FramesUntil(platform::RefreshStart(last + 1), true)) {
      Discard();
      error = Failure;
      return false;
    }
    if (!EndEncoder(cause)) return fail(cause);
    if (!sound_.End(frames_written_ * platform::kAudioRate / static_cast<uint64_t>(options_.Rate))) {
      return fail("cannot write " + sound_part_.string() + ": " + ErrnoText(errno));
    }
  } else {
    while (first_index_ + frames_written_ <= last) {
      if (!WriteFrame(black_.data())) {
        Discard();
        error = Failure;
        return false;
      }
    }
    if (!EndEncoder(cause)) return fail(cause);
    if (!end_sound(frames_written_)) return fail(cause);
  }
  MuxInputs inputs;
  inputs.Stretched = Stretched();
  inputs.List = list_part_;
  inputs.Audio = audio_part_;
  inputs.Video = video_part_;
  inputs.RawSound = sound_part_;
  inputs.Output = output_part_;
  if (!Mux(ffmpeg_, format_, inputs, since_, cause)) return fail(cause);
  std::error_code ec;
  std::filesystem::rename(output_part_, target_, ec);
  if (ec) return fail("cannot rename " + output_part_.string() + ": " + ec.message());
  output_part_.clear();  // in place now: not to be removed
  Discard();
  return true;
}

void VideoRecorder::Discard() {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  if (probe_ >= 0) {
    Kill(probe_);
    probe_ = -1;
  }
  if (encoder_ >= 0) {
    Kill(encoder_);
    encoder_ = -1;
  }
  sound_.Close();
  if (encoder_log_) std::fclose(encoder_log_);
  encoder_log_ = nullptr;
  std::error_code ec;
  if (sound_encoder_ >= 0) {
    Kill(sound_encoder_);
    sound_encoder_ = -1;
  }
  for (const auto* part : {&video_part_, &sound_part_, &output_part_, &list_part_, &audio_part_}) {
    if (!part->empty()) std::filesystem::remove(*part, ec);
  }
  for (const auto& part : stretch_parts_) std::filesystem::remove(part, ec);
  stretch_parts_.clear();
}

}  // namespace host
