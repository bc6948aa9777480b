// Running the demo on the host: its outputs checked, started, fed and finished in one place.
#include "host/run/run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "host/outputs/encoder_plan.h"
#include "host/outputs/output_file.h"
#include "host/run/end_line.h"
#include "host/run/progress_line.h"
#include "host/run/sink_fan_out.h"
#include "host/run/speed_prompt.h"
#include "host/outputs/animation.h"
#include "host/outputs/gif.h"
#include "host/outputs/recorder.h"
#include "host/run/replay.h"
#include "host/run/sink.h"
#include "host/run/terminal.h"
#include "host/outputs/video_recorder.h"
#include "platform/machine.h"
#include "show/show.h"

namespace host {

namespace {


// Two outputs named as one regular file (directly or through links): one would be lost
// under the other. Returns the one line, or "" when every file output is a file of its own.
std::string SharedOutputFile(const RunOptions& options) {
  const std::pair<const char*, const std::optional<std::filesystem::path>*> files[] = {
      {"--trace", &options.Trace},
      {"--wav", &options.Wav},
      {"--contact-sheet", &options.ContactSheet},
      {"--frame-hashes", &options.FrameHashes},
      {"--record", &options.Record}};
  std::vector<std::pair<const char*, std::filesystem::path>> seen;
  for (const auto& [option, path] : files) {
    if (!*path) continue;
    // A descriptor (/dev/stdout) takes any number of writers, as a device does.
    if (NamedDescriptor(**path) >= 0) continue;
    std::error_code ec;
    const std::filesystem::path target = LinkTarget(**path);
    // A device or FIFO takes any number of writers (/dev/null for two outputs).
    const std::filesystem::file_status status = std::filesystem::status(target, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) continue;
    std::filesystem::path real = std::filesystem::weakly_canonical(target, ec);
    if (ec) real = std::filesystem::absolute(target, ec).lexically_normal();
    for (const auto& [other, other_real] : seen) {
      if (other_real == real) {
        return std::string(other) + " and " + option + " name the same file, " + (*path)->string() +
               ": each output needs a file of its own";
      }
    }
    seen.emplace_back(option, real);
  }
  return "";
}

// Whether an output is written to standard output (/dev/stdout, /dev/fd/1, "-"): the
// demo's console text then goes to standard error, or it would be written into that output.
bool AnOutputIsStandardOutput(const RunOptions& options) {
  for (const auto* path : {&options.Trace, &options.Wav, &options.ContactSheet, &options.FrameHashes,
                           &options.Record}) {
    if (*path && NamedDescriptor(**path) == STDOUT_FILENO) return true;
  }
  return false;
}

// A GIF at a rate it cannot keep, or of the whole show past kGifWholeShowMost: the one
// line, or "".
std::string TooLargeGif(const RunOptions& options) {
  if (!options.Record || !IsGifFile(*options.Record)) return "";
  if (options.RecordRate > 0 && GifDelay(options.RecordRate) == 0) return GifRateRefused(options.RecordRate);
  if (options.From || options.To) return "";
  PictureSize size{640, 480};
  std::string error;
  if (!options.RecordSize.empty() && !ParsePictureSize(options.RecordSize, size, error)) return "";
  if (size.Width * size.Height <= kGifWholeShowMost) return "";
  return WholeShowGifTooLarge(*options.Record, size);
}

// The file outputs the options name, checked and built without creating anything: the
// trace, the frames, the WAV, the contact sheet, the video (with the encoding of record).
// Returns false with one line.
bool MakeOutputs(const RunOptions& options, const ClipSpan& clip,
                 RecordOptions record, std::vector<std::unique_ptr<Sink>>& sinks,
                 std::string& error) {
  if (options.Trace) {
    if (!OutputFile::Check(*options.Trace, error)) return false;
    sinks.push_back(std::make_unique<TraceSink>(*options.Trace));
  }
  if (options.Frames) {
    if (!FrameSink::Check(*options.Frames, error)) return false;
    sinks.push_back(std::make_unique<FrameSink>(*options.Frames, options.FrameStep, options.FramesSize));
  }
  if (options.FrameHashes) {
    if (!OutputFile::Check(*options.FrameHashes, error)) return false;
    sinks.push_back(std::make_unique<FrameHashSink>(*options.FrameHashes));
  }
  if (options.Wav) {
    if (!OutputFile::Check(*options.Wav, error)) return false;
    sinks.push_back(std::make_unique<WavSink>(*options.Wav));
  }
  if (options.ContactSheet) {
    // Written at the end: a directory that is not there is said now, not after the run.
    if (!OutputFile::Check(*options.ContactSheet, error)) return false;
    auto sheet = std::make_unique<ContactSheetSink>(*options.ContactSheet);
    // A clip's labels are the full run's times.
    if (options.From) sheet->SetOrigin(clip.FirstRefresh);
    sinks.push_back(std::move(sheet));
  }
  if (options.Record && IsGifFile(*options.Record)) {
    PictureSize size{640, 480};
    if (!options.RecordSize.empty() && !ParsePictureSize(options.RecordSize, size, error)) {
      error = "--record-size " + error;
      return false;
    }
    if (!OutputFile::Check(*options.Record, error)) return false;
    const int delay = options.RecordRate > 0 ? GifDelay(options.RecordRate) : kGifDelay;
    if (delay == 0) {
      error = GifRateRefused(options.RecordRate);
      return false;
    }
    sinks.push_back(std::make_unique<GifRecorder>(*options.Record, size, delay));
  } else if (options.Record && IsAnimationFile(*options.Record)) {
    AnimationOptions animation;
    animation.File = *options.Record;
    animation.Rate = options.RecordRate;
    if (!options.RecordSize.empty() && !ParsePictureSize(options.RecordSize, animation.Size, error)) {
      error = "--record-size " + error;
      return false;
    }
    if (!AnimationRecorder::Check(animation, error)) return false;
    sinks.push_back(std::make_unique<AnimationRecorder>(std::move(animation)));
  } else if (options.Record) {
    record.File = *options.Record;
    record.Lossless = options.RecordLossless;
    record.Rate = options.RecordRate;
    if (!options.RecordSize.empty() && !ParseFrameSize(options.RecordSize, record.Size, error)) {
      error = "--record-size " + error;
      return false;
    }
    if (!VideoRecorder::Check(record, error)) return false;
    // Sized to the picture and the memory there is: with a replay (headless) up to one
    // encoder a core, in a window the one encoder that keeps up with the run.
    EncoderPlan plan;
    const int cores = UsableCores();
    if (!PlanEncoders(record.Size, cores, record.Replay ? cores : 1, MemoryForEncoders(), plan,
                      error)) {
      error = record.File.string() + ": " + error;
      return false;
    }
    record.Stretches = plan.Stretches;
    record.ThreadsPerEncoder = plan.ThreadsPerEncoder;
    sinks.push_back(std::make_unique<VideoRecorder>(std::move(record)));
  }
  return true;
}

// The host of the main command: the terminal for the console, the speed prompt's answer,
// every output of the run fed as one (SinkFanOut) and the progress line.
class DemoHost : public platform::Host {
 public:
  DemoHost(const RunOptions& options, Terminal& terminal)
      : options_(options),
        terminal_(terminal),
        prompt_(options.Speed, terminal),
        console_(AnOutputIsStandardOutput(options) ? stderr : stdout) {}

  // Creates every output, in order; when one cannot be, removes what the others made.
  bool StartOutputs(std::vector<std::unique_ptr<Sink>> sinks, std::string& error) {
    return outputs_.Start(std::move(sinks), error);
  }
  void AddSink(std::unique_ptr<Sink> sink) { outputs_.Add(std::move(sink)); }

  // The one end of every output; the line says what failed and which were kept. Returns
  // the run's status.
  int FinishOutputs(const show::ShowEnd& end) {
    const OutputsEnd outputs = outputs_.Finish(end.Time, end.Status);
    std::string line;
    const int status = OutputsEndStatus(outputs, end, PendingSignal(), line);
    if (!line.empty()) Notice(line);
    return status;
  }

  void ConsoleText(std::string_view utf8) override {
    std::fwrite(utf8.data(), 1, utf8.size(), console_);
    std::fflush(console_);
  }
  void ConsoleClear() override {
    if (terminal_.OutputIsTerminal()) ConsoleText("\x1b[H\x1b[2J");
  }
  void VideoMode(uint64_t time, uint8_t mode) override {
    if (mode == 0x13) terminal_.EnterQuiet();
    outputs_.VideoMode(time, mode);
  }
  void DisplayRefresh(const platform::Refresh& refresh) override {
    where_ = refresh.Where;
    if (keep_places_) progress_.KeepPlace(refresh.Index, refresh.Where);
    outputs_.Refresh(refresh);
  }
  std::shared_ptr<const void> PrepareRefresh(const platform::Refresh& refresh) const override {
    return outputs_.Prepare(refresh);
  }
  void PrepareRefreshes(const platform::Refresh* refreshes, size_t count,
                        std::shared_ptr<const void>* work) const override {
    outputs_.PrepareTogether(refreshes, count, work);
  }
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override {
    outputs_.Audio(first_frame, lr, frames);
  }
  void Happened(uint64_t time, const platform::ShowEvent& event) override {
    if (const auto* error = std::get_if<platform::RunTimeError>(&event)) run_time_error_ = *error;
    outputs_.Happened(time, event);
  }
  void Pace(platform::Machine& machine) override {
    if (int signal = PendingSignal()) throw platform::ProgramExit{128 + signal};
    outputs_.Pace(machine);
    // A recording encoded after the run has its own progress line, the one that matters.
    if (terminal_.ErrorIsTerminal() && options_.Headless && !keep_places_) {
      progress_.Pace(machine.Now(), where_);
    }
  }
  std::optional<platform::Keystroke> WaitKey() override {
    std::string notice;
    std::optional<platform::Keystroke> key = prompt_.Next(notice);
    if (!notice.empty()) Notice(notice);
    return key;
  }
  void Notice(std::string_view line) override {
    EndProgress();
    std::fprintf(stderr, "quaxel: %.*s\n", static_cast<int>(line.size()), line.data());
  }

  // The run-time error the demo stopped with, if it did.
  const std::optional<platform::RunTimeError>& RunTimeError() const { return run_time_error_; }

  void EndProgress() { progress_.End(); }

  // Keeps the scene and music position of every refresh where they change, for the
  // progress of a recording encoded once the run has ended.
  void KeepPlaces() { keep_places_ = true; }

  // That encoding's progress line.
  void RecordingProgress(const RecordProgress& done) {
    if (terminal_.ErrorIsTerminal()) progress_.Recording(done);
  }

 private:
  const RunOptions& options_;
  Terminal& terminal_;
  SpeedPrompt prompt_;
  std::FILE* console_;  // where the demo's text goes
  SinkFanOut outputs_;
  ProgressLine progress_;
  bool keep_places_ = false;
  platform::Whereabouts where_;  // of the refresh last handed over
  std::optional<platform::RunTimeError> run_time_error_;
};

// Threads that draw beside the machine's: as asked, or one for every other core.
int DrawThreads(std::optional<int> asked) {
  if (asked) return *asked;
  const int cores = UsableCores();  // the cores this process may run on
  return cores > 1 ? cores - 1 : 0;
}

// A word for the shell: as it is when it holds nothing the shell would take apart.
std::string ShellWord(const std::string& word) {
  bool plain = !word.empty();
  for (const char c : word) {
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@%=", c));
  }
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

uint32_t TicksNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  return platform::Bios::TicksAtSecond(
      static_cast<uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec));
}

}  // namespace

std::string RunTimeErrorLine(const platform::RunTimeError& error, int status,
                             const std::filesystem::path& data) {
  std::string line = "the demo stopped with " + platform::RunTimeErrorReport(error.Code, error.Place) +
                     " (status " + std::to_string(status) + ")";
  if (!error.File.empty()) line += " reading \"" + error.File + "\"";
  return line + "; run quaxel check " + ShellWord(data.string()) + " for the details";
}

std::filesystem::path DefaultDataDirectory(std::string& looked) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    looked = "the program's own path is unknown (" + ec.message() + ")";
    return {};
  }
  // The build tree keeps them beside the program, an installed program in share/quaxel.
  const std::filesystem::path dir = exe.parent_path();
  const std::filesystem::path places[] = {dir / "data", dir.parent_path() / "share" / "quaxel"};
  for (const std::filesystem::path& place : places) {
    if (std::filesystem::exists(place / "1", ec)) return place;
  }
  looked = places[0].string() + " and " + places[1].string();
  return {};
}

int CheckDataDirectory(const std::filesystem::path& directory) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(directory, ec);
  if (ec) {
    // A directory on the way that cannot be searched: it may well be there.
    std::fprintf(stderr, "quaxel: data directory %s cannot be read: %s\n", directory.c_str(),
                 ec.message().c_str());
    return kExitNoInput;
  }
  if (!exists) {
    std::fprintf(stderr, "quaxel: data directory %s does not exist (name one with --data)\n",
                 directory.c_str());
    return kExitNoInput;
  }
  if (!std::filesystem::is_directory(directory, ec)) {
    std::fprintf(stderr, "quaxel: %s is not a directory (--data names the directory of the data files)\n",
                 directory.c_str());
    return kExitNoInput;
  }
  if (access(directory.c_str(), R_OK | X_OK) != 0) {
    std::fprintf(stderr, "quaxel: data directory %s cannot be read\n", directory.c_str());
    return kExitNoInput;
  }
  return 0;
}

int RunDemoProgram(const RunOptions& options) {
  if (const int status = CheckDataDirectory(options.DataDirectory); status != 0) return status;

  show::ShowOptions show_options;
  show_options.Machine.SoundPort = options.SoundPort;
  show_options.Machine.FramesPerSecond = options.FramesPerSecond;
  show_options.Machine.BootTicks = options.Seed ? *options.Seed : TicksNow();
  show_options.DataDirectory = options.DataDirectory;
  // Headless, the frames are drawn on the other cores; a window's run is real time, on one.
  show_options.DrawWorkers = options.Headless ? DrawThreads(options.DrawThreads) : 0;
  // No one may be there to close a show that cannot end, and its outputs would grow without
  // end: headless or recording, it is stopped. In a window alone it runs on, as the demo's.
  if (options.Headless || options.NamesFiles()) {
    show_options.CannotEndStatus = kExitCannotEnd;
  }
  Terminal terminal;
  DemoHost host(options, terminal);
  std::string error;
  if (error = SharedOutputFile(options); error.empty()) error = TooLargeGif(options);
  if (!error.empty()) {
    std::fprintf(stderr, "quaxel: %s (see quaxel --help)\n", error.c_str());
    return kExitUsage;
  }
  // A clip: its places found by a quiet run first; the run is quiet up to its start and
  // ends at its end.
  ClipSpan clip;
  if (options.From || options.To) {
    if (const int status = FindClip(show_options, options.From, options.To, host,
                                   !options.Speed, clip, error);
        status != 0) {
      if (!error.empty()) std::fprintf(stderr, "quaxel: %s (see quaxel --help)\n", error.c_str());
      return status;
    }
    show_options.QuietUntil = clip.From;
  }
  std::optional<ClipGate> gate;
  if (clip.To || clip.ConsoleShown > 0) gate.emplace(host, clip.To, clip.ConsoleShown);
  // Built once the outputs say whether they look at the pictures.
  std::optional<show::Show> built;

  // Without a window the run is all the machine's: once it has ended, replays of it feed
  // encoders of stretches of the recording at once, as many as the cores.
  RecordOptions record;
  if (options.Headless && options.Record && !IsGifFile(*options.Record) &&
      !IsAnimationFile(*options.Record) && options.RecordRate == 0) {
    record.Replay = [&show_options, &built](uint64_t first, uint64_t last, Sink& sink,
                                            std::string& why) {
      show::ShowOptions replay = show_options;
      replay.Pictures = true;  // the run itself may have drawn nothing
      replay.Keys = built->KeysGiven();
      replay.DrawWorkers = 0;  // the stretches are replayed side by side already
      return ReplayRefreshes(replay, first, last, sink, why);
    };
    record.Progress = [&host](const RecordProgress& done) { host.RecordingProgress(done); };
    host.KeepPlaces();
  }
  std::vector<std::unique_ptr<Sink>> sinks;
  if (!MakeOutputs(options, clip, std::move(record), sinks, error)) {
    std::fprintf(stderr, "quaxel: %s\n", error.c_str());
    return kExitCantCreate;
  }
  // A window looks at the pixels, and so do the frames, the contact sheet, the hashes and a
  // video, unless the video is encoded in stretches whose replays draw its pictures: a run
  // that no one looks at draws nothing.
  show_options.Pictures =
      !options.Headless ||
      std::any_of(sinks.begin(), sinks.end(), [](const auto& sink) { return sink->TakesPictures(); });
  // The same for the sound: a run that no one hears mixes nothing.
  show_options.Sound =
      !options.Headless ||
      std::any_of(sinks.begin(), sinks.end(), [](const auto& sink) { return sink->TakesSound(); });
  show::Show& show = built.emplace(gate ? static_cast<platform::Host&>(*gate) : host, show_options);
  if (gate) gate->SetShow(&show);
  if (!host.StartOutputs(std::move(sinks), error)) {
    std::fprintf(stderr, "quaxel: %s\n", error.c_str());
    // A signal while the outputs start (ffmpeg's probe) is a stop, not a failure.
    if (const int signal = PendingSignal()) return 128 + signal;
    return kExitCantCreate;
  }
  // The window and the sound device are sinks of the same run.
  if (!options.Headless) {
    RealtimeOptions realtime = options.Realtime;
    realtime.RawShotSize = options.FramesSize;
    // The viewer's seeks replay the show; files record one unbroken run, so not with them.
    if (!options.RecordsOneRun() && !options.From && !options.To) {
      realtime.SameShow = [&] {
        show::ShowOptions same = show_options;
        same.Keys = show.KeysGiven();
        same.Typed = show.KeysTyped();
        return same;
      };
      realtime.SkipTo = [&show](uint64_t at) { show.SkipTo(at); };
    }
    host.AddSink(options.MakeWindow(realtime));
  }
  show::ShowEnd end = show.Run();
  // A clip's outputs end with it: its last refresh is the last that starts before its end.
  if (clip.To && end.Time >= *clip.To) end.Time = *clip.To - 1;
  host.EndProgress();
  terminal.Restore();
  int status = host.FinishOutputs(end);
  host.EndProgress();
  if (status == 0 && options.Headless && !options.NamesFiles()) {
    // A run that leaves nothing behind says what it did, and how to keep something of it.
    const double seconds = static_cast<double>(end.Time) / platform::kPitHz;
    std::fprintf(stderr,
                 "quaxel: the show ran headless for %d:%04.1f and wrote nothing; name outputs with "
                 "--record FILE, --contact-sheet FILE, --frames DIR, --frame-hashes FILE, --wav FILE or "
                 "--trace FILE\n",
                 static_cast<int>(seconds / 60), seconds - 60 * static_cast<int>(seconds / 60));
  }
  if (host.RunTimeError()) {
    std::fprintf(stderr, "quaxel: %s\n", RunTimeErrorLine(*host.RunTimeError(), status,
                                                         options.DataDirectory).c_str());
  }
  return status;
}

}  // namespace host
