// Running the demo on the host.
#include "host/run.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>

#include "host/jumps.h"
#include "host/progress.h"
#include "host/recorder.h"
#include "host/sink.h"
#include "host/terminal.h"
#include "host/video_recorder.h"
#include "host/wav.h"
#include "platform/machine.h"
#include "show/show.h"

namespace host {

namespace {


class DemoHost : public platform::Host {
 public:
  DemoHost(const RunOptions& options, Terminal& terminal) : options_(options), terminal_(terminal) {}

  bool OpenOutputs(std::string& error) {
    if (!OpenEachOutput(error)) {
      DiscardOutputs();
      return false;
    }
    return true;
  }

  // Removes the outputs already created, when the run does not start.
  void DiscardOutputs() {
    std::error_code ec;
    if (trace_.IsOpen()) {
      std::string e;
      trace_.Close(e);
      std::filesystem::remove(*options_.Trace, ec);
    }
    if (wav_ && wav_->IsOpen()) {
      std::string e;
      wav_->Close(e);
      std::filesystem::remove(*options_.Wav, ec);
    }
  }

  bool OpenEachOutput(std::string& error) {
    if (options_.Trace && !trace_.Open(*options_.Trace, error)) return false;
    if (options_.Frames) {
      std::error_code ec;
      if (!std::filesystem::is_directory(*options_.Frames, ec)) {
        error = options_.Frames->string() + ": no such directory (create it first)";
        return false;
      }
      frames_ = std::make_unique<FrameWriter>(*options_.Frames, options_.FrameStep);
    }
    if (options_.Wav) {
      wav_ = std::make_unique<WavWriter>();
      if (!wav_->Open(*options_.Wav, platform::kAudioRate, 2, error)) return false;
    }
    if (options_.ContactSheet) {
      // Written at the end: a directory that is not there is said now, not after the run.
      const std::filesystem::path dir = options_.ContactSheet->parent_path();
      std::error_code ec;
      if (!dir.empty() && !std::filesystem::is_directory(dir, ec)) {
        error = dir.string() + ": no such directory (create it first)";
        return false;
      }
      sheet_ = std::make_unique<ContactSheet>();
    }
    return true;
  }

  // Closes every output; returns false with the first failure.
  bool CloseOutputs(std::string& error) {
    bool ok = true;
    std::string e;
    if (!failure_.empty()) {
      error = failure_;
      ok = false;
    }
    if (!trace_.Close(e) && ok) error = e, ok = false;
    if (wav_ && !wav_->Close(e) && ok) error = e, ok = false;
    if (sheet_ && !sheet_->Write(*options_.ContactSheet, e) && ok) error = e, ok = false;
    return ok;
  }

  void SetShow(const show::Show* show) { show_ = show; }
  void AddSink(std::unique_ptr<Sink> sink) { sinks_.push_back(std::move(sink)); }
  // Tells every sink the run has ended; returns false with the first failure.
  bool FinishSinks(uint64_t end_time, int status, std::string& error) {
    bool ok = true;
    for (auto& sink : sinks_) {
      std::string e;
      if (!sink->Failure.empty() && ok) error = sink->Failure, ok = false;
      if (!sink->Finish(end_time, status, e) && ok) error = e, ok = false;
    }
    return ok;
  }

  void ConsoleText(std::string_view utf8) override {
    if (utf8.substr(0, 14) == "Runtime error ") run_time_error_ = utf8.substr(0, utf8.find('\n'));
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
  }
  void ConsoleClear() override {
    if (terminal_.OutputIsTerminal()) ConsoleText("\x1b[H\x1b[2J");
  }
  void VideoMode(uint64_t time, uint8_t mode) override {
    if (mode == 0x13) terminal_.EnterQuiet();
    for (auto& sink : sinks_) sink->VideoMode(time, mode);
  }
  void DisplayRefresh(const platform::Refresh& refresh) override {
    if (!failure_.empty()) return;
    if (frames_ && !frames_->Write(refresh, failure_)) throw platform::ProgramExit{kExitIoError};
    if (sheet_ && show_) {
      const show::Whereabouts where = show_->Where();
      sheet_->Add(refresh, where.Position, where.Row);
    }
    for (auto& sink : sinks_) {
      sink->Refresh(refresh);
      if (!sink->Failure.empty()) throw platform::ProgramExit{kExitIoError};
    }
  }
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override {
    if (wav_ && failure_.empty() && !wav_->Write(lr, frames, failure_)) {
      std::error_code ec;
      if (std::filesystem::remove(*options_.Wav, ec)) failure_ += " (the partial file was removed)";
      throw platform::ProgramExit{kExitIoError};
    }
    for (auto& sink : sinks_) {
      sink->Audio(first_frame, lr, frames);
      if (!sink->Failure.empty()) throw platform::ProgramExit{kExitIoError};
    }
  }
  void Pace(platform::Machine& machine) override {
    if (int signal = PendingSignal()) throw platform::ProgramExit{128 + signal};
    if (!failure_.empty()) throw platform::ProgramExit{kExitIoError};
    for (auto& sink : sinks_) sink->Pace(machine);
    if (terminal_.ErrorIsTerminal() && options_.Headless) Progress(machine);
  }
  std::optional<platform::Keystroke> WaitKey() override {
    if (options_.Speed) {
      if (speed_given_) return std::nullopt;
      speed_given_ = true;
      return platform::Keystroke{*options_.Speed, platform::ScanCodeFor(*options_.Speed)};
    }
    if (terminal_.InputIsTerminal()) terminal_.EnterRaw();
    const std::optional<uint8_t> byte = terminal_.ReadByte();
    if (!byte) {
      Notice("standard input ended before the speed prompt was answered (L, I, T or Enter; "
             "or give --speed)");
      return std::nullopt;
    }
    uint8_t c = *byte;
    if (c == 0x1B && terminal_.InputIsTerminal()) {
      // An escape sequence is one key without a character (a function or cursor key).
      while (terminal_.ReadPendingByte(20)) {
      }
      return platform::Keystroke{0, 0};
    }
    if (c == '\n') c = 13;  // Enter from a pipe or a terminal in raw mode
    return platform::Keystroke{c, platform::ScanCodeFor(c)};
  }
  void Notice(std::string_view line) override {
    if (progress_shown_) std::fputs("\r\x1b[K", stderr);
    std::fprintf(stderr, "quaxel: %.*s\n", static_cast<int>(line.size()), line.data());
  }
  void Trace(uint64_t time, std::string_view fields) override {
    // The viewer's stop is told apart from the show's own end in the exit event.
    std::string viewer;
    if (fields.rfind("\"event\":\"exit\",", 0) == 0) {
      for (const auto& sink : sinks_) {
        if (sink->ViewerStopped) viewer = std::string(fields) + ",\"stopped\":\"viewer\"";
      }
      if (!viewer.empty()) fields = viewer;
    }
    // A failed write ends the run at the next refresh boundary, not in the middle of a step.
    if (!trace_.Write(time, fields) && failure_.empty()) trace_.Close(failure_);
  }

  // The demo's own report of a run-time error, which it writes to standard output only.
  const std::string& RunTimeError() const { return run_time_error_; }

  void EndProgress() {
    if (progress_shown_) std::fputs("\r\x1b[K", stderr);
    progress_shown_ = false;
  }

  // After a stop by a signal the outputs are finished up to the stop, not removed: the WAV
  // gets its sizes, the frames written stay (each one whole), the trace and the contact
  // sheet are written. One line says so, naming them.
  void ReportStop(int signal) const {
    std::string kept;
    auto add = [&kept](const std::string& what) { kept += (kept.empty() ? "" : ", ") + what; };
    if (wav_) {
      char seconds[48];
      std::snprintf(seconds, sizeof seconds, " (%.1f s of sound)",
                    static_cast<double>(wav_->Frames()) / platform::kAudioRate);
      add(options_.Wav->string() + seconds);
    }
    if (frames_) {
      add(std::to_string(frames_->Written()) + " frames in " + options_.Frames->string());
    }
    if (options_.Trace) add(options_.Trace->string());
    if (sheet_) add(options_.ContactSheet->string());
    if (options_.Record) add(options_.Record->string());
    if (kept.empty()) return;
    const char* name = SignalName(signal);
    std::fprintf(stderr, "quaxel: stopped by %s; finished what was recorded so far: %s\n", name,
                 kept.c_str());
  }

 private:
  void Progress(platform::Machine& machine) {
    if (++pace_count_ % 35 != 0) return;
    const double machine_s = static_cast<double>(machine.Now()) / platform::kPitHz;
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const show::Whereabouts where = show_ ? show_->Where() : show::Whereabouts{};
    ShowProgress progress{std::string(where.Scene), where.Position, where.Row,
                          where.Scene.empty() ? -1.0 : ShowShareDone(where.Position, where.Row),
                          wall_s, machine_s};
    // One column is left free: a line that fills the last one wraps on some terminals.
    std::fprintf(stderr, "\r%s\x1b[K", ShowProgressLine(progress, TerminalColumns() - 1).c_str());
    progress_shown_ = true;
  }

  const RunOptions& options_;
  Terminal& terminal_;
  const show::Show* show_ = nullptr;
  TraceWriter trace_;
  std::unique_ptr<FrameWriter> frames_;
  std::unique_ptr<ContactSheet> sheet_;
  std::unique_ptr<WavWriter> wav_;
  std::vector<std::unique_ptr<Sink>> sinks_;
  std::string failure_;
  std::string run_time_error_;
  bool speed_given_ = false;
  bool progress_shown_ = false;
  uint64_t pace_count_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

uint32_t TicksNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&t, &local);
  const double seconds = local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec;
  return static_cast<uint32_t>(seconds * platform::kPitHz / 65536.0);
}

}  // namespace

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
  if (!std::filesystem::exists(directory, ec)) {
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

  Terminal terminal;
  DemoHost host(options, terminal);
  std::string error;
  if (!host.OpenOutputs(error)) {
    std::fprintf(stderr, "quaxel: %s\n", error.c_str());
    return kExitCantCreate;
  }
  // The window, the sound device and the video recorder are sinks of the same run.
  if (options.Record) {
    RecordOptions record;
    record.File = *options.Record;
    record.Lossless = options.RecordLossless;
    auto recorder = std::make_unique<VideoRecorder>();
    std::string why;
    if (!ParseFrameSize(options.RecordSize, record.Size, why)) why = "--record-size " + why;
    if (!why.empty() || !recorder->Open(record, why)) {
      host.DiscardOutputs();
      std::fprintf(stderr, "quaxel: %s\n", why.c_str());
      return kExitCantCreate;
    }
    host.AddSink(std::move(recorder));
  }
  show::ShowOptions show_options;
  show_options.Machine.SoundPort = options.SoundPort;
  show_options.Machine.FramesPerSecond = options.FramesPerSecond;
  show_options.Machine.BootTicks = options.Seed ? *options.Seed : TicksNow();
  show_options.DataDirectory = options.DataDirectory;
  const show::Show* running = nullptr;
  std::optional<ShowMap> map;
  if (!options.Headless) {
    RealtimeOptions realtime = options.Realtime;
    // The viewer's jumps replay the show; files record one unbroken run, so not with them.
    if (!options.Record && !options.Wav && !options.Frames && !options.ContactSheet) {
      realtime.JumpTo = [&](uint64_t now, int scenes, bool home) {
        if (!map) {
          show::ShowOptions same = show_options;
          same.Keys = running->KeysGiven();
          map = MapShow(same);
        }
        return JumpTarget(*map, now, scenes, home);
      };
    }
    host.AddSink(MakeRealtimeSink(realtime));
  }
  show::Show show(host, show_options);
  running = &show;
  host.SetShow(&show);
  const show::ShowEnd end = show.Run();
  int status = end.Status;
  host.EndProgress();
  terminal.Restore();
  std::string sink_error;
  const bool sinks_ok = host.FinishSinks(end.Time, status, sink_error);
  if (!host.CloseOutputs(error) || !sinks_ok) {
    if (error.empty()) error = sink_error;
    std::fprintf(stderr, "quaxel: %s\n", error.c_str());
    if (status == 0) status = kExitIoError;
  } else if (const int signal = PendingSignal(); signal != 0 && status == 128 + signal) {
    host.ReportStop(signal);
  } else if (status == 0 && options.Headless && !options.Record && !options.Wav && !options.Frames &&
             !options.ContactSheet && !options.Trace) {
    // A run that leaves nothing behind says what it did, and how to keep something of it.
    const double seconds = static_cast<double>(end.Time) / platform::kPitHz;
    std::fprintf(stderr,
                 "quaxel: the show ran headless for %d:%04.1f and wrote nothing; name outputs with "
                 "--record FILE, --contact-sheet FILE, --frames DIR, --wav FILE or --trace FILE\n",
                 static_cast<int>(seconds / 60), seconds - 60 * static_cast<int>(seconds / 60));
  }
  // Standard output may be a file or a pipe no one reads: the reason of the exit status is
  // said where a script sees it too.
  if (!host.RunTimeError().empty() && !terminal.OutputIsTerminal()) {
    std::fprintf(stderr, "quaxel: the demo stopped with %s (status %d)\n", host.RunTimeError().c_str(),
                 status);
  }
  return status;
}

}  // namespace host
