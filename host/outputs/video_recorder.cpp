// The video recorder: frames scaled here and piped to ffmpeg, the sound kept raw beside
// them, both muxed when the run ends.
#include "host/outputs/video_recorder.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <thread>

#include "host/outputs/output_file.h"
#include "host/outputs/png.h"
#include "platform/machine.h"

extern char** environ;

namespace host {

namespace {

constexpr int kSourceWidth = 320;
constexpr int kSourceHeight = 200;
// ffmpeg gets the refresh as it is, 320 x 200 RGB, and enlarges it itself.
constexpr size_t kSourceBytes = kSourceWidth * kSourceHeight * 3;
// A stretch shorter than this (two seconds) costs more in its replay and key frame than
// its encoder saves.
constexpr uint64_t kMinStretchFrames = 140;

std::string ErrnoText(int code) {
  return code ? std::strerror(code) : "write error";
}

// The program as execvp would find it, or "" when it is not there.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t from = 0;
  while (from <= dirs.size()) {
    size_t colon = dirs.find(':', from);
    if (colon == std::string::npos) colon = dirs.size();
    // An empty entry is the current directory.
    const std::string candidate =
        (colon == from ? std::string(".") : dirs.substr(from, colon - from)) + "/" + name;
    std::error_code ec;
    if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec)) {
      return candidate;
    }
    from = colon + 1;
  }
  return "";
}

// Starts program with args; its standard input is stdin_fd (or /dev/null when -1), its
// output goes nowhere (standard output carries the demo's own texts) and its errors into
// log. It gets the default signal handling and a process group of its own, so a Ctrl-C
// at the terminal ends the run, which then finishes the recording, rather than ffmpeg.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args, int stdin_fd,
            std::FILE* log, std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fileno(log), 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    error = "cannot start " + program + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// The last line ffmpeg wrote to its log.
std::string LastLine(std::FILE* log) {
  if (!log) return "";
  std::string text;
  std::rewind(log);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, log)) > 0) text.append(chunk, n);
  for (char& c : text) {
    if (c == '\r') c = '\n';
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t from = text.rfind('\n');
  return from == std::string::npos ? text : text.substr(from + 1);
}

// Waits for ffmpeg; "" when it ended well, else what went wrong.
std::string WaitFor(pid_t pid, std::FILE* log) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("ffmpeg vanished: ") + std::strerror(errno);
  }
  std::string line = LastLine(log);
  // At the error log level ffmpeg says nothing unless something failed, and it can end
  // with status 0 after a failed write (a full disk when it writes the trailer).
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && line.empty()) return "";
  if (line.empty()) {
    line = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                               : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  return "ffmpeg failed: " + line;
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

std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

void Put16(uint8_t* at, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  at[0] = static_cast<uint8_t>(u & 0xFF);
  at[1] = static_cast<uint8_t>(u >> 8);
}

std::string RateText() {
  return std::to_string(kRecordRateNum) + "/" + std::to_string(kRecordRateDen);
}

// ffmpeg's arguments for an encoder that reads 320 x 200 RGB frames at the refresh rate on
// its standard input and writes the picture alone, up to the container and file.
std::vector<std::string> EncoderArgs(const RecordOptions& options, const RecordFormat& format) {
  const FrameSize& size = options.Size;
  // Displayed at 4:3 whatever the size: the sample aspect ratio makes up the difference.
  const int sar_num = 4 * size.Height, sar_den = 3 * size.Width;
  const int g = std::gcd(sar_num, sar_den);
  const std::string filter = "scale=" + std::to_string(size.Width) + ":" +
                             std::to_string(size.Height) + ":flags=neighbor" +
                             format.ScaleOptions + ",setsar=" + std::to_string(sar_num / g) +
                             "/" + std::to_string(sar_den / g);
  std::vector<std::string> args = {"-nostdin",    "-hide_banner",
                                   "-loglevel",   "error",
                                   "-f",          "rawvideo",
                                   "-pix_fmt",    "rgb24",
                                   "-video_size", "320x200",
                                   "-framerate",  RateText(),
                                   "-i",          "pipe:0",
                                   "-map",        "0:v",
                                   "-vf",         filter};
  args.insert(args.end(), format.VideoCodec.begin(), format.VideoCodec.end());
  if (options.ThreadsPerEncoder > 0) {
    args.insert(args.end(), {"-threads", std::to_string(options.ThreadsPerEncoder)});
  }
  args.insert(args.end(), {"-flags:v", "+global_header+bitexact", "-fflags", "+bitexact"});
  return args;
}

// Starts ffmpeg with args reading from a new pipe; sets pid and the pipe's writing end.
bool StartEncoder(const std::string& ffmpeg, const std::vector<std::string>& args,
                  std::FILE* log, pid_t& pid, int& pipe_fd, std::string& error) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = "cannot start ffmpeg: " + ErrnoText(errno);
    return false;
  }
  // A larger pipe lets the machine run on while ffmpeg takes a frame.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  pid = Spawn(ffmpeg, args, fds[0], log, error);
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return false;
  }
  pipe_fd = fds[1];
  return true;
}

// The refresh's picture as 320 x 200 RGB.
void RefreshRgb(const platform::Refresh& refresh, uint8_t* rgb) {
  uint8_t palette[768];
  ExpandDac(refresh.Dac, palette);
  for (size_t i = 0; i < platform::kFrameBytes; ++i) std::memcpy(rgb + 3 * i, palette + 3 * refresh.Pixels[i], 3);
}

// ffmpeg's concat list quoting: inside single quotes, a quote is '\''.
std::string ConcatQuoted(const std::string& name) {
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

uint64_t SamplesBefore(uint64_t n) {
  return n * platform::kAudioRate * kRecordRateDen / kRecordRateNum;
}

bool ParseFrameSize(std::string_view text, FrameSize& size, std::string& error) {
  const size_t x = text.find_first_of("xX");
  auto number = [](std::string_view digits, int& value) {
    if (digits.empty() || digits.size() > 5) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  };
  int w = 0, h = 0;
  if (x == std::string_view::npos || !number(text.substr(0, x), w) ||
      !number(text.substr(x + 1), h)) {
    error = Quoted(text) + " is not WIDTHxHEIGHT (e.g. 1600x1200)";
    return false;
  }
  if (w < 2 || h < 2 || w > 7680 || h > 4320 || w % 2 != 0 || h % 2 != 0) {
    error = Quoted(text) + ": width and height must be even, from 2x2 to 7680x4320";
    return false;
  }
  size.Width = w;
  size.Height = h;
  return true;
}

void ScaleFrame(const uint8_t* pixels, const uint8_t* palette_rgb8, int width, int height,
                uint8_t* rgb) {
  std::vector<int> column(static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) column[x] = (2 * x + 1) * kSourceWidth / (2 * width);
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  int last = -1;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = rgb + static_cast<size_t>(y) * row_bytes;
    const int sy = (2 * y + 1) * kSourceHeight / (2 * height);
    if (sy == last) {
      std::memcpy(row, row - row_bytes, row_bytes);
      continue;
    }
    const uint8_t* source = pixels + static_cast<size_t>(sy) * kSourceWidth;
    for (int x = 0; x < width; ++x)
      std::memcpy(row + 3 * x, palette_rgb8 + 3 * source[column[x]], 3);
    last = sy;
  }
}

bool ChooseRecordFormat(const std::filesystem::path& file, bool lossless, RecordFormat& format,
                        std::string& error) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The animation tuning suits flat areas of a few colours: 6 % smaller at equal quality
  // for 4 % more time than the plain veryfast preset on the whole show.
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset",  "veryfast", "-tune",
                                         "animation", "-crf", "16", "-pix_fmt", "yuv420p"};
  // A YUV picture is converted with the BT.709 matrix to the TV range and says so, so that
  // players turn it back into the palette's colours rather than guess.
  const std::vector<std::string> colour_tags = {"-color_primaries", "bt709", "-color_trc", "bt709",
                                                "-colorspace",      "bt709", "-color_range", "tv"};
  const std::string yuv_scale = ":out_color_matrix=bt709:out_range=tv";
  // VP9's better modes run at a fifth of real time at 1600 x 1200; its real-time mode keeps
  // a recording near the machine's pace.
  const std::vector<std::string> vp9_speed = {"-deadline", "realtime", "-cpu-used",     "8",
                                              "-row-mt",   "1",        "-tile-columns", "2"};
  std::vector<std::string> vp9 = {"-c:v", "libvpx-vp9", "-crf",     "24",
                                  "-b:v", "0",          "-pix_fmt", "yuv420p"};
  std::vector<std::string> vp9_lossless = {"-c:v", "libvpx-vp9", "-lossless",
                                           "1",    "-pix_fmt",   "gbrp"};
  vp9.insert(vp9.end(), vp9_speed.begin(), vp9_speed.end());
  vp9_lossless.insert(vp9_lossless.end(), vp9_speed.begin(), vp9_speed.end());
  const std::vector<std::string> flac = {"-c:a", "flac"};
  format.ScaleOptions.clear();
  format.Segmentable = false;
  if (ext == ".mp4") {
    format.Muxer = "mp4";
    format.Segmentable = true;
    if (lossless) {
      format.VideoCodec = {"-c:v", "libx264rgb", "-preset",  "veryfast",
                           "-qp",  "0",          "-pix_fmt", "rgb24"};
      format.AudioCodec = {"-c:a", "alac"};
      format.Description = "lossless H.264 RGB and ALAC";
    } else {
      format.VideoCodec = h264;
      format.AudioCodec = {"-c:a", "aac", "-b:a", "192k"};
      format.Description = "H.264 and AAC";
    }
    // The index at the front, so that players can start before the whole file is there.
    format.AudioCodec.insert(format.AudioCodec.end(), {"-movflags", "+faststart"});
  } else if (ext == ".mkv") {
    format.Muxer = "matroska";
    format.VideoCodec =
        lossless ? std::vector<std::string>{"-c:v", "ffv1", "-pix_fmt", "bgr0"} : h264;
    format.Segmentable = !lossless;
    format.AudioCodec = flac;
    format.Description = lossless ? "FFV1 and FLAC" : "H.264 and FLAC";
  } else if (ext == ".webm") {
    format.Muxer = "webm";
    format.VideoCodec = lossless ? vp9_lossless : vp9;
    format.AudioCodec = {"-c:a", "libvorbis", "-q:a", lossless ? "10" : "6"};
    format.Description = lossless ? "lossless VP9 RGB and Vorbis" : "VP9 and Vorbis";
  } else {
    error = file.string() + ": --record writes .mp4, .mkv or .webm files";
    return false;
  }
  if (!lossless) {
    format.VideoCodec.insert(format.VideoCodec.end(), colour_tags.begin(), colour_tags.end());
    format.ScaleOptions = yuv_scale;
  }
  return true;
}

void ChooseStretches(RecordOptions& options) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  cores = std::max(cores, 1);
  // An encoder of one thread at 1600 x 1200 keeps about 200 MB; the replay feeding it
  // about 20 MB. Half of the memory available is theirs at most.
  const uint64_t pixels = static_cast<uint64_t>(options.Size.Width) * options.Size.Height;
  const uint64_t each = (48u << 20) + pixels * 96;
  uint64_t available = 0;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemAvailable:") available = kib * 1024;
    meminfo.ignore(64, '\n');
  }
  int stretches = cores;
  if (available > 0) {
    stretches = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(cores),
                                                    std::max<uint64_t>(1, available / 2 / each)));
  }
  options.Stretches = stretches;
  options.ThreadsPerEncoder = stretches > 1 ? std::max(1, cores / stretches) : 0;
}

VideoRecorder::~VideoRecorder() {
  Discard();
}

bool VideoRecorder::Stretched() const {
  return format_.Segmentable && options_.Replay && options_.Stretches > 1;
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
    std::filesystem::path* parts[] = {&sound_part_, &video_part_, &output_part_, &list_part_,
                                      &audio_part_};
    const char* suffixes[] = {".sound.part", ".video.part", ".part", ".list.part", ".audio.part"};
    constexpr int kParts = 5;
    int taken = 0;
    int code = 0;
    for (; taken < kParts; ++taken) {
      *parts[taken] = WithSuffix(stem_, suffixes[taken]);
      if (!CreateNew(*parts[taken], code)) break;
    }
    if (taken == kParts) break;
    for (int k = 0; k <= taken; ++k) {
      if (k < taken) unlink(parts[k]->c_str());
      parts[k]->clear();
    }
    if (code != EEXIST || attempt == 99) {
      error = file.string() + ": cannot create " + WithSuffix(stem_, suffixes[taken]).string() +
              ": " + ErrnoText(code);
      return false;
    }
  }
  errno = 0;
  sound_ = std::fopen(sound_part_.c_str(), "wb");
  if (!sound_) {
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
  ChooseRecordFormat(file, options.Lossless, format_, error);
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
  // In stretches, the encoders start when the run has ended; a broken ffmpeg is found now.
  std::vector<std::string> args = EncoderArgs(options_, format_);
  if (Stretched()) {
    args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
            "color=size=320x200:duration=0.1", "-map", "0:v"};
    args.insert(args.end(), format_.VideoCodec.begin(), format_.VideoCodec.end());
    args.insert(args.end(), {"-f", "null", "-"});
    const pid_t probe = Spawn(ffmpeg_, args, -1, encoder_log_, error);
    const std::string cause = probe < 0 ? error : WaitFor(probe, encoder_log_);
    std::fclose(encoder_log_);
    encoder_log_ = nullptr;
    if (cause.empty()) return true;
    error = file.string() + ": " + cause;
    Discard();
    return false;
  }
  args.insert(args.end(), {"-f", "nut", "-y", video_part_.string()});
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

namespace {

// write() to a pipe whose reader is gone, without the SIGPIPE that would end the program:
// the signal is held back for the call and taken out of the pending set.
ssize_t WriteToPipe(int fd, const uint8_t* data, size_t size) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  const ssize_t n = write(fd, data, size);
  const int code = errno;
  // The signal comes with EPIPE, and also with a partial write when the reader goes away
  // while the call waits: take it out whenever it is pending.
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const timespec none{};
    while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = code;
  return n;
}

// The whole frame into the pipe; false when ffmpeg has stopped reading.
bool WriteWhole(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = WriteToPipe(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;  // a signal: the run notices it at the next refresh
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool VideoRecorder::WriteFrame(const uint8_t* rgb) {
  if (!WriteWhole(pipe_, rgb, frame_.size())) {
    // ffmpeg has stopped reading: it has failed, and says why in its log.
    close(pipe_);
    pipe_ = -1;
    std::string cause = WaitFor(encoder_, encoder_log_);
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
    first_sound_frame_ = static_cast<uint64_t>(
        static_cast<unsigned __int128>(platform::RefreshStart(refresh.Index)) *
        platform::kAudioRate / platform::kPitHz);
  }
  if (Stretched() || pipe_ < 0) return;  // the stretches' replays give the pictures
  while (first_index_ + frames_written_ < refresh.Index) {
    if (!WriteFrame(black_.data())) return;
  }
  RefreshRgb(refresh, frame_.data());
  WriteFrame(frame_.data());
}

// One stretch of the recording: the refreshes from first to last, encoded by an ffmpeg of
// their own into their own file.
class VideoRecorder::Stretch {
 public:
  Stretch(uint64_t first, uint64_t last, std::vector<std::string> args)
      : first_(first), last_(last), args_(std::move(args)) {}
  Stretch(const Stretch&) = delete;
  Stretch& operator=(const Stretch&) = delete;
  ~Stretch() {
    if (pipe_ >= 0) close(pipe_);
    if (pid_ >= 0) {
      kill(pid_, SIGTERM);
      int status;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (log_) std::fclose(log_);
  }

  // The refresh's picture, after black frames for the refreshes without one since the last.
  void Refresh(const std::string& ffmpeg, const platform::Refresh& refresh) {
    if (Failed() || refresh.Index < first_ || refresh.Index > last_ || !Start(ffmpeg)) return;
    while (Next() < refresh.Index) {
      if (!Write(black_.data())) return;
    }
    RefreshRgb(refresh, frame_.data());
    Write(frame_.data());
  }

  // Black to the stretch's end (the run had no more pictures), then the encoder's end.
  void End(const std::string& ffmpeg) {
    if (!Start(ffmpeg)) return;
    while (!Failed() && Next() <= last_) Write(black_.data());
    if (pipe_ >= 0) close(pipe_);
    pipe_ = -1;
    if (pid_ >= 0) {
      const std::string cause = WaitFor(pid_, log_);
      pid_ = -1;
      if (!cause.empty()) Fail(cause);
    }
  }

  uint64_t First() const { return first_; }
  uint64_t Last() const { return last_; }
  uint64_t Written() const { return written_.load(std::memory_order_relaxed); }
  // Read by other threads: Failure only once the stretch's thread has ended.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  void Fail(const std::string& cause) {
    if (Failed()) return;
    failure_ = cause;
    failed_.store(true, std::memory_order_release);
  }
  const std::string& Failure() const { return failure_; }

 private:
  uint64_t Next() const { return first_ + Written(); }
  bool Start(const std::string& ffmpeg) {
    if (started_) return !Failed();
    started_ = true;
    std::string error;
    log_ = std::tmpfile();
    if (!log_) {
      Fail("cannot start ffmpeg: " + ErrnoText(errno));
    } else if (!StartEncoder(ffmpeg, args_, log_, pid_, pipe_, error)) {
      Fail(error);
    }
    return !Failed();
  }
  bool Write(const uint8_t* rgb) {
    if (!WriteWhole(pipe_, rgb, kSourceBytes)) {
      close(pipe_);
      pipe_ = -1;
      std::string cause = WaitFor(pid_, log_);
      pid_ = -1;
      Fail(cause.empty() ? "ffmpeg stopped reading the frames" : cause);
      return false;
    }
    written_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  const uint64_t first_, last_;
  const std::vector<std::string> args_;
  bool started_ = false;
  pid_t pid_ = -1;
  int pipe_ = -1;
  std::FILE* log_ = nullptr;
  std::atomic<uint64_t> written_{0};
  std::atomic<bool> failed_{false};
  std::string failure_;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(kSourceBytes);
  std::vector<uint8_t> black_ = std::vector<uint8_t>(kSourceBytes, 0);
};

namespace {

// One replay of the run feeding several stretches in turn (spread over the show, so that
// the workers' shares of hard and easy scenes even out), each encoder ended at its stretch's
// end; the refreshes between them pass unconverted.
template <typename Stretch>
class StretchRunner : public Sink {
 public:
  StretchRunner(const std::string& ffmpeg, std::vector<Stretch*> stretches)
      : ffmpeg_(ffmpeg), stretches_(std::move(stretches)) {}

  void Refresh(const platform::Refresh& refresh) override {
    while (at_ < stretches_.size() && refresh.Index > stretches_[at_]->Last()) {
      stretches_[at_++]->End(ffmpeg_);
    }
    if (at_ == stretches_.size()) return;
    Stretch& stretch = *stretches_[at_];
    stretch.Refresh(ffmpeg_, refresh);
    if (stretch.Failed()) Failure = stretch.Failure();
  }

  void Run(const RefreshReplay& replay) {
    std::string error;
    const bool replayed =
        replay(stretches_.front()->First(), stretches_.back()->Last(), *this, error);
    // A failed stretch has said why; a replay stopped otherwise (a signal) ends them all.
    for (; at_ < stretches_.size(); ++at_) {
      if (!replayed) stretches_[at_]->Fail(error.empty() ? "the replay failed" : error);
      stretches_[at_]->End(ffmpeg_);
    }
  }

 private:
  const std::string& ffmpeg_;
  std::vector<Stretch*> stretches_;
  size_t at_ = 0;
};

}  // namespace

bool VideoRecorder::EncodeStretches(uint64_t last, std::string& error) {
  const uint64_t total = last - first_index_ + 1;
  // Up to three stretches a worker, spread over the show, so that no worker is left with
  // only the hardest scenes while the others wait; as many for each worker, so that none
  // has one more than the others.
  constexpr uint64_t kStretchesPerWorker = 3;
  const auto workers = static_cast<uint64_t>(options_.Stretches);
  const uint64_t most = std::max<uint64_t>(1, total / kMinStretchFrames);
  const uint64_t count =
      most < workers ? most : workers * std::min(kStretchesPerWorker, most / workers);
  std::vector<std::unique_ptr<Stretch>> stretches;
  std::vector<std::string> args = EncoderArgs(options_, format_);
  // Each stretch an MP4 that counts time in whole refreshes, so that the joins fall exactly
  // on the frames' times.
  const std::string ticks = std::to_string(kRecordRateNum);
  args.insert(args.end(), {"-f", "mp4", "-video_track_timescale", ticks, "-movie_timescale",
                           ticks, "-y", ""});
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t from = first_index_ + total * k / count;
    const uint64_t to = first_index_ + total * (k + 1) / count - 1;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%02u.part", static_cast<unsigned>(k));
    const std::filesystem::path part = WithSuffix(stem_, suffix);
    int code = 0;
    if (!CreateNew(part, code)) {
      error = "cannot create " + part.string() + ": " + ErrnoText(code);
      return false;
    }
    stretch_parts_.push_back(part);
    args.back() = part.string();
    stretches.push_back(std::make_unique<Stretch>(from, to, args));
  }
  const uint64_t runners = std::min(workers, count);
  std::vector<std::unique_ptr<StretchRunner<Stretch>>> feeds;
  for (uint64_t w = 0; w < runners; ++w) {
    std::vector<Stretch*> mine;
    for (uint64_t k = w; k < count; k += runners) mine.push_back(stretches[k].get());
    feeds.push_back(std::make_unique<StretchRunner<Stretch>>(ffmpeg_, std::move(mine)));
  }
  std::vector<std::thread> threads;
  for (auto& feed : feeds) {
    threads.emplace_back([&feed, this] { feed->Run(options_.Replay); });
  }
  // Meanwhile, how far they have got, until every one has ended or one has failed.
  for (bool running = true; running;) {
    RecordProgress progress;
    progress.Total = total;
    progress.Reached = first_index_;
    bool gapless = true, failed = false;
    for (const auto& stretch : stretches) {
      const uint64_t written = stretch->Written();
      progress.Done += written;
      if (gapless) progress.Reached = stretch->First() + written;
      gapless = gapless && stretch->First() + written > stretch->Last();
      failed = failed || stretch->Failed();
    }
    if (options_.Progress) options_.Progress(progress);
    running = progress.Done < total && !failed;
    if (running) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& stretch : stretches) {
    if (stretch->Failed()) {
      error = stretch->Failure();
      return false;
    }
  }
  frames_written_ = total;
  // The list of the stretches in order, for ffmpeg's concat reader; beside them, so that
  // their names alone find them.
  std::ofstream list(list_part_, std::ios::binary);
  for (const auto& part : stretch_parts_) {
    list << "file " << ConcatQuoted(part.filename().string()) << "\n";
  }
  list.close();
  if (!list) {
    error = "cannot write " + list_part_.string();
    return false;
  }
  return true;
}

void VideoRecorder::Audio(uint64_t first_frame, const int16_t* lr, size_t frames) {
  if (!started_ || !Failure.empty() || !sound_) return;
  const uint64_t next = first_sound_frame_ + sound_written_;
  if (first_frame + frames <= next) return;
  // Frames before the recording's start are left out; a gap since the last block is silence.
  const size_t skip = first_frame < next ? static_cast<size_t>(next - first_frame) : 0;
  const size_t gap = first_frame > next ? static_cast<size_t>(first_frame - next) : 0;
  const size_t count = frames - skip;
  std::vector<uint8_t> bytes((gap + count) * 4, 0);
  for (size_t k = 0; k < 2 * count; ++k) Put16(&bytes[gap * 4 + 2 * k], lr[2 * skip + k]);
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), sound_) != bytes.size()) {
    Fail("cannot write " + sound_part_.string() + ": " + ErrnoText(errno));
    return;
  }
  sound_written_ += bytes.size() / 4;
}

bool VideoRecorder::EndEncoder(std::string& error) {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  if (encoder_ < 0) return true;
  const std::string cause = WaitFor(encoder_, encoder_log_);
  encoder_ = -1;
  if (cause.empty()) return true;
  error = cause;
  return false;
}

bool VideoRecorder::StartSoundEncoder(std::string& error) {
  // MP4 keeps AAC's and ALAC's priming as ffmpeg wrote it, FLAC its own file every sample.
  const std::string muxer = format_.Muxer == "mp4" ? "mp4" : "flac";
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error",
                                   "-f", "s16le", "-ar", std::to_string(platform::kAudioRate),
                                   "-ac", "2", "-i", sound_part_.string(), "-map", "0:a"};
  args.insert(args.end(), format_.AudioCodec.begin(), format_.AudioCodec.end());
  args.insert(args.end(), {"-flags:a", "+bitexact", "-fflags", "+bitexact", "-f", muxer, "-y",
                           audio_part_.string()});
  if (!encoder_log_) encoder_log_ = std::tmpfile();
  if (!encoder_log_) {
    error = "cannot start ffmpeg: " + ErrnoText(errno);
    return false;
  }
  sound_encoder_ = Spawn(ffmpeg_, args, -1, encoder_log_, error);
  return sound_encoder_ >= 0;
}

bool VideoRecorder::Mux(std::string& error) {
  std::FILE* log = std::tmpfile();
  if (!log) {
    error = "cannot start ffmpeg: " + ErrnoText(errno);
    return false;
  }
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error"};
  if (Stretched()) {
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", list_part_.string()});
  } else {
    args.insert(args.end(), {"-i", video_part_.string()});
  }
  if (Stretched()) {
    args.insert(args.end(), {"-i", audio_part_.string(), "-map", "0:v", "-map", "1:a", "-c", "copy"});
    // The concat reader places each stretch after the one before by durations in
    // microseconds, which can put a join a tick off the refresh grid. An MP4's picture
    // times are counted in ticks of 1/125,875 s, a whole number of refreshes each, so they
    // are put back on the grid (other containers keep the reader's milliseconds).
    if (format_.Muxer == "mp4") {
      const std::string grid = std::to_string(kRecordRateDen);
      args.insert(args.end(), {"-bsf:v", "setts=pts=round(PTS/" + grid + ")*" + grid +
                                             ":dts=round(DTS/" + grid + ")*" + grid,
                               "-movflags", "+faststart"});
    }
  } else {
    args.insert(args.end(), {"-f", "s16le", "-ar", std::to_string(platform::kAudioRate),
                             "-ac", "2", "-i", sound_part_.string(), "-map", "0:v", "-map", "1:a",
                             "-c:v", "copy"});
    args.insert(args.end(), format_.AudioCodec.begin(), format_.AudioCodec.end());
  }
  // An MP4 counts the picture's time in whole refreshes, so that every frame lasts the same.
  if (format_.Muxer == "mp4") {
    args.insert(args.end(), {"-video_track_timescale", std::to_string(kRecordRateNum)});
  }
  args.insert(args.end(),
              {"-map_metadata", "-1", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a",
               "+bitexact", "-f", format_.Muxer, "-y", output_part_.string()});
  const pid_t pid = Spawn(ffmpeg_, args, -1, log, error);
  std::string cause = pid < 0 ? error : WaitFor(pid, log);
  std::fclose(log);
  if (!cause.empty()) {
    error = cause;
    return false;
  }
  return true;
}

bool VideoRecorder::Finish(uint64_t end_time, int /*status*/, std::string& error) {
  if (!Failure.empty()) {
    Discard();
    error = Failure;
    return false;
  }
  auto fail = [&](const std::string& cause) {
    Discard();
    error = options_.File.string() + ": " + cause + "; nothing was written";
    return false;
  };
  if (!started_) return fail("the run ended before its first picture");
  // Every refresh up to the end of the run is a frame: the text screen at the end is black.
  const uint64_t last = platform::RefreshAt(end_time);
  std::string cause;
  // The sound holds exactly the samples of the frames' spans.
  auto end_sound = [&](uint64_t frames) {
    const uint64_t wanted = SamplesBefore(frames);
    errno = 0;
    bool sound_ok = std::fflush(sound_) == 0;
    if (sound_ok && sound_written_ > wanted) {
      sound_ok = ftruncate(fileno(sound_), static_cast<off_t>(wanted * 4)) == 0;
    } else if (sound_ok && sound_written_ < wanted) {
      const std::vector<uint8_t> silence((wanted - sound_written_) * 4, 0);
      sound_ok = std::fwrite(silence.data(), 1, silence.size(), sound_) == silence.size();
    }
    const bool closed = std::fclose(sound_) == 0;
    sound_ = nullptr;
    if (!sound_ok || !closed) {
      cause = "cannot write " + sound_part_.string() + ": " + ErrnoText(errno);
      return false;
    }
    sound_written_ = wanted;
    return true;
  };
  if (Stretched()) {
    // The sound is encoded meanwhile, by an encoder of its own.
    if (!end_sound(last - first_index_ + 1) || !StartSoundEncoder(cause)) return fail(cause);
    if (!EncodeStretches(last, cause)) return fail(cause);
    const std::string sound_cause = WaitFor(sound_encoder_, encoder_log_);
    sound_encoder_ = -1;
    if (!sound_cause.empty()) return fail(sound_cause);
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
  if (!Mux(cause)) return fail(cause);
  std::error_code ec;
  std::filesystem::rename(output_part_, target_, ec);
  if (ec) return fail("cannot rename " + output_part_.string() + ": " + ec.message());
  output_part_.clear();  // in place now: not to be removed
  Discard();
  return true;
}

bool ChooseDefaultRecording(RunOptions& run, bool asked_headless, std::string_view why) {
  if (!run.Headless || asked_headless) return false;
  if (run.Record || run.Wav || run.Frames || run.ContactSheet || run.Trace) return false;
  run.Record = kDefaultRecording;
  run.ContactSheet = kDefaultContactSheet;
  if (!run.Speed && !isatty(STDIN_FILENO)) run.Speed = static_cast<uint8_t>('I');
  const std::string reason = why.empty() ? std::string() : " (" + std::string(why) + ")";
  std::fprintf(stderr, "quaxel: no display%s: recording the show to %s and %s\n", reason.c_str(),
               kDefaultRecording, kDefaultContactSheet);
  return true;
}

void ReportDefaultRecording(const RunOptions& run, int status) {
  if (status != 0) return;
  std::error_code ec;
  for (const auto* file : {&run.Record, &run.ContactSheet}) {
    if (*file && std::filesystem::exists(**file, ec)) {
      std::fprintf(stderr, "quaxel: wrote %s\n", std::filesystem::absolute(**file, ec).c_str());
    }
  }
}

void VideoRecorder::Discard() {
  if (pipe_ >= 0) close(pipe_);
  pipe_ = -1;
  if (encoder_ >= 0) {
    kill(encoder_, SIGTERM);
    int status;
    while (waitpid(encoder_, &status, 0) < 0 && errno == EINTR) {
    }
    encoder_ = -1;
  }
  if (sound_) std::fclose(sound_);
  sound_ = nullptr;
  if (encoder_log_) std::fclose(encoder_log_);
  encoder_log_ = nullptr;
  std::error_code ec;
  if (sound_encoder_ >= 0) {
    kill(sound_encoder_, SIGTERM);
    int status;
    while (waitpid(sound_encoder_, &status, 0) < 0 && errno == EINTR) {
    }
    sound_encoder_ = -1;
  }
  for (const auto* part : {&video_part_, &sound_part_, &output_part_, &list_part_, &audio_part_}) {
    if (!part->empty()) std::filesystem::remove(*part, ec);
  }
  for (const auto& part : stretch_parts_) std::filesystem::remove(part, ec);
  stretch_parts_.clear();
}

}  // namespace host
