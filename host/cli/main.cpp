// quaxel: the command line. With no command it runs the demo; `play`, `inspect` and
// `check` are the tools for people who make or check the demo's files.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <new>

#include "host/run/run.h"
#include "host/cli/tools.h"
#include "host/cli/words.h"
#include "host/outputs/animation.h"
#include "host/outputs/gif.h"
#include "host/outputs/video_recorder.h"
#include "host/run/default_recording.h"
#include "host/window/realtime.h"

namespace {

namespace cli = host::cli;

std::optional<uint8_t> ParseSpeed(const std::string& text) {
  if (text.size() == 1 && std::string("LlIiTt").find(text[0]) != std::string::npos) {
    return static_cast<uint8_t>(text[0]);
  }
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "enter") return static_cast<uint8_t>(13);
  return std::nullopt;
}

// 0x240 as the help writes a port.
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// 0x210, 0x220, ... 0x270 in any base strtoul reads, the whole text.
std::optional<uint16_t> ParseSoundPort(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
    return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long port = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || port < 0x210 || port > 0x270 || port % 16 != 0) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// A check for the option parser: empty when the text passes, else why not.
CLI::Validator Check(std::function<bool(const std::string&)> passes, std::string why) {
  return CLI::Validator(
      [passes = std::move(passes), why = std::move(why)](std::string& text) {
        return passes(text) ? std::string() : why + ", not '" + text + "'";
      },
      "");
}

// The main command's options, checked by the parser as it reads them.
struct MainOptions {
  host::RunOptions Run;
  std::string Speed, Data, SoundPort, Scaling = "sharp", Completion, From, To, FramesSize;
  bool NoSound = false;
};

void AddMainOptions(CLI::App& app, MainOptions& o) {
  host::RunOptions& run = o.Run;
  app.add_option("--speed", o.Speed, "Answer the speed prompt: L (fast), I (medium), T (slow) or enter")
      ->check(cli::Words({"L", "I", "T", "enter"}, true));
  app.add_option("--data", o.Data, "Directory of the data files (default: the installed or built ones)")
      ->check(cli::Value(cli::kDirectory));
  app.add_option("--seed", run.Seed, "Fix the time of day at boot (BIOS ticks), and with it the random seed")
      ->check(cli::Value(cli::kNumber));  // CLI11 would take an empty value as 0
  app.add_option("--fps", run.FramesPerSecond, "Frames the emulated PC composes a second (default: one per refresh)")
      ->check(Check(
          [](const std::string& t) {
            double v = 0;
            return CLI::detail::lexical_cast(t, v) && v >= 1 && v <= 1000;  // NaN fails both
          },
          "takes a number from 1 to 1000"));
  app.add_flag("--headless", run.Headless, "No window and no sound device: run as fast as possible");
  app.add_option("--frames", run.Frames, "Write every refresh as a PNG into this directory")
      ->check(cli::Value(cli::kDirectory));
  app.add_option("--frame-step", run.FrameStep, "With --frames, write every Nth refresh")
      ->check(Check(
          [](const std::string& t) {
            int step = 0;
            return CLI::detail::lexical_cast(t, step) && step > 0;
          },
          "takes a whole number above 0"));
  app.add_option("--frames-size", o.FramesSize,
                 "Size of --frames and of F12's raw screenshot, WIDTHxHEIGHT, scaled nearest-neighbour "
                 "(default 320x200, the raw picture; 640x480 or 1280x960 for square pixels)")
      ->check(cli::Value(cli::kSize))
      ->check([](const std::string& text) {
        host::PictureSize size;
        std::string error;
        return host::ParsePictureSize(text, size, error) ? std::string() : error;
      });
  app.add_option("--trace", run.Trace, "Write the run's events as JSON lines")->check(cli::Value(cli::kFile));
  app.add_option("--frame-hashes", run.FrameHashes,
                 "Write a line for every refresh: its number, time, and hashes of its picture and palette")
      ->check(cli::Value(cli::kFile));
  app.add_option("--draw-threads", run.DrawThreads,
                 "Threads that draw the frames of a headless run (default: one per core but one; 0: none)")
      ->check(cli::Value(cli::kNumber))
      ->check(CLI::Range(0, 256));
  app.add_option("--wav", run.Wav, "Write the sound as a 44,100 Hz 16-bit stereo WAV")->check(cli::Value(cli::kFile));
  app.add_option("--contact-sheet", run.ContactSheet, "Write a PNG grid of frames at even intervals")
      ->check(cli::Value(cli::kFile));
  app.add_option("--record", run.Record, "Record the show as a video through ffmpeg (.mp4, .mkv, .webm), or an animated .gif, .webp or .apng")
      ->check(cli::Value(cli::kFile))
      ->check([](const std::string& text) {
        host::RecordFormat format;
        std::string error;
        if (host::IsGifFile(text) || host::IsAnimationFile(text)) return std::string();
        return host::ChooseRecordFormat(text, false, format, error) ? std::string() : error;
      });
  auto place = [](const std::string& text) {
    host::ShowPlace parsed;
    std::string error;
    return host::ParseShowPlace(text, parsed, error) ? std::string() : error;
  };
  app.add_option("--from", o.From,
                 "Outputs start at this place: a scene (intro, tunnel, parade, noise, shake, fade), "
                 "POS:ROW of the song, or seconds after the prompt's answer")
      ->check(place)
      ->check(cli::Offers(cli::SceneNames()))
      ->type_name("WHERE");
  app.add_option("--to", o.To, "Outputs end at this place (a scene, POS:ROW or seconds), before it")
      ->check(place)
      ->check(cli::Offers(cli::SceneNames()))
      ->type_name("WHERE");
  app.add_option("--record-size", run.RecordSize,
                 "Size of the recorded picture, WIDTHxHEIGHT, or 4k (2880x2160) or 1080p (1440x1080) "
                 "(default 1600x1200; a GIF 640x480)")
      ->check(cli::Value(cli::kSize))
      ->check([](const std::string& text) {
        host::FrameSize size;
        std::string error;
        return host::ParseFrameSize(host::ExpandSizePreset(text), size, error) ? std::string() : error;
      });
  app.add_option("--record-rate", run.RecordRate,
                 "Frames a second of --record, for video sites (e.g. 60 or 50); each frame the refresh "
                 "on screen then (default: the refresh rate, 70.086; a GIF 50)")
      ->check(Check(
          [](const std::string& t) {
            int rate = 0;
            return CLI::detail::lexical_cast(t, rate) && rate >= 1 && rate <= 240;
          },
          "takes a whole number from 1 to 240"));
  app.add_flag("--record-lossless", run.RecordLossless,
               "Record the picture (and in .mp4 and .mkv the sound) without loss; large files");
  app.add_option("--sound-port", o.SoundPort, "Base port of the sound card: 0x210..0x270 (default " + Hex(platform::kDefaultSoundPort) + ")")
      ->check(Check([](const std::string& t) { return ParseSoundPort(t).has_value(); },
                    "takes 0x210, 0x220, ... 0x270"))
      ->type_name("PORT");
  app.add_flag("--no-sound", o.NoSound, "Run without a sound card");
  app.add_option("--scaling", o.Scaling,
                 "How the window scales the picture at 4:3: sharp (default), integer (whole rows) or nearest")
      ->check(cli::Words({"sharp", "integer", "nearest"}));
  app.add_option("--scale", run.Realtime.Scale, "Starting window size: 320N x 240N")->check(CLI::Range(1, 16));
  app.add_flag("--fullscreen", run.Realtime.Fullscreen, "Start in fullscreen (Alt+Enter or F11 toggles)");
  app.add_flag("!--no-osd", run.Realtime.Osd,
               "No on-screen display over the picture (the window's title still says where the show is)");
  app.add_option("--audio-buffer", run.Realtime.AudioBuffer,
                 "Frames of the sound device's buffer at 44,100 Hz (default " +
                     std::to_string(host::kDefaultAudioBuffer) + ", 20 ms); more if it crackles")
      ->check(CLI::Range(64, 32768));
  app.add_option("--capture-dir", run.Realtime.CaptureDirectory,
                 "Where F12 saves screenshots (default: the current directory)")
      ->check(cli::Value(cli::kDirectory));
  // The shell completion, made from this table by the build (not shown in --help).
  // A hidden option has no name in the parser's own messages: its value is checked here.
  app.add_option("--completion", o.Completion)->group("")->expected(0, 1);
}

// The demo with the options as parsed: the data directory found, the display looked for.
int RunMain(MainOptions& o) {
  host::RunOptions& run = o.Run;
  const bool asked_headless = run.Headless;
  if (!o.Speed.empty()) run.Speed = ParseSpeed(o.Speed);
  if (!o.SoundPort.empty()) run.SoundPort = *ParseSoundPort(o.SoundPort);
  if (o.NoSound) run.SoundPort = 0;
  std::string unused;
  run.RecordSize = host::ExpandSizePreset(run.RecordSize);
  if (!o.FramesSize.empty()) host::ParsePictureSize(o.FramesSize, run.FramesSize, unused);
  if (!o.From.empty()) host::ParseShowPlace(o.From, run.From.emplace(), unused);
  if (!o.To.empty()) host::ParseShowPlace(o.To, run.To.emplace(), unused);
  run.DataDirectory = o.Data;
  if (o.Data.empty()) {
    std::string looked;
    run.DataDirectory = host::DefaultDataDirectory(looked);
    if (run.DataDirectory.empty()) {
      std::fprintf(stderr, "quaxel: no data files found (looked in %s); name their directory with --data DIR\n",
                   looked.c_str());
      return host::kExitNoInput;
    }
  }
  // Every input is checked before any output is announced.
  if (const int status = host::CheckDataDirectory(run.DataDirectory); status != 0) return status;
  run.Realtime.Scaling = *host::ParseScaling(o.Scaling);
  // A window and the sound device when there is a display; otherwise the run is headless.
  std::string no_display;
  if (!run.Headless && !host::DisplayAvailable(no_display)) run.Headless = true;
  const bool default_recording = host::ChooseDefaultRecording(run, asked_headless, no_display);
  if (!no_display.empty() && !default_recording) {
    std::fprintf(stderr, "quaxel: no display (%s): running headless\n", no_display.c_str());
  }
  run.MakeWindow = host::MakeRealtimeSink;
  const int status = host::RunDemoProgram(run);
  if (default_recording) host::ReportDefaultRecording(run, status);
  return status;
}

// Standard output written to the end: a write that failed (a full disk, /dev/full) is one
// line and status 74, unless the command failed already. A reader that went away (`| head`)
// is the usual quiet end of a pipe.
int CheckStandardOutput(int status) {
  std::cout.flush();
  errno = 0;
  const int code = std::fflush(stdout) == 0 ? 0 : errno;
  if (std::cout && !std::ferror(stdout)) return status;
  pollfd out{STDOUT_FILENO, 0, 0};
  if (poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0) return status;
  std::fprintf(stderr, "quaxel: cannot write standard output%s%s; what it received is incomplete\n",
               code ? ": " : "", code ? std::strerror(code) : "");
  return status == 0 ? host::kExitIoError : status;
}

int Main(int argc, char** argv) {
  CLI::App app{"QUAXEL 3 for modern machines: the 1990s DOS demo, exactly as it behaved.", "quaxel"};
  app.set_version_flag("--version", std::string("quaxel ") + QUAXEL_VERSION);
  app.require_subcommand(0, 1);
  MainOptions options;
  AddMainOptions(app, options);
  host::PlayCommand play_command(app);
  host::InspectCommand inspect_command(app);
  host::CheckCommand check_command(app);
  // After the commands, which would otherwise take it as their own.
  app.footer(
      "Keys in the window (the web page takes the same, and a tap pauses):\n"
      "  Esc, Ctrl+Q                 End the show\n"
      "  Space, Pause                Pause and resume\n"
      "  Left, Right                 5 s back, 5 s on; paused: one refresh back, one refresh on\n"
      "  Down, Up                    60 s back, 60 s on\n"
      "  1 .. 6                      The start of the intro, tunnel, parade, noise, shake, fade\n"
      "  Page Down, Page Up, Home    The next scene, this scene's start (twice: the one before),\n"
      "                              the show's start\n"
      "  F1, H                       The keys over the picture, and away again\n"
      "  F11, Alt+Enter              Fullscreen\n"
      "  F12                         Screenshot into --capture-dir\n"
      "Seeks replay the show exactly (not with --record, --wav, --frames, --contact-sheet, --from, --to).");
  cli::UseOwnWords(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : host::kExitUsage;
  }
  if (app.get_option("--completion")->count() > 0) {
    if (options.Completion != "bash" && options.Completion != "zsh") {
      std::fprintf(stderr, "quaxel: --completion takes bash or zsh%s%s%s\n", options.Completion.empty() ? "" : ", not '",
                   options.Completion.c_str(), options.Completion.empty() ? "" : "'");
      return host::kExitUsage;
    }
    std::cout << (options.Completion == "bash" ? cli::BashCompletion(app) : cli::ZshCompletion(app));
    return 0;
  }
  if (play_command.Chosen()) return play_command.Run();
  if (inspect_command.Chosen()) return inspect_command.Run();
  if (check_command.Chosen()) return check_command.Run();
  return RunMain(options);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor would be taken by the first file opened, and the console
  // text or the timeline would land in it: each closed one is opened on /dev/null first.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) {
      return 71;  // no /dev/null: nothing can be said
    }
  }
  // A file-size limit (ulimit -f) ends a write with EFBIG, said and cleaned up as any
  // failed write, instead of killing the program with its temporary files left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  // Memory or threads running out where nothing nearer can go on with less: one line and
  // 74, the outputs' temporary files removed as the run's objects unwind.
  int status = 0;
  try {
    status = Main(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quaxel: out of memory; nothing more was written\n");
    status = host::kExitIoError;
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "quaxel: %s; nothing more was written\n", e.what());
    status = host::kExitIoError;
  }
  return CheckStandardOutput(status);
}
