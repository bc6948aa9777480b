// The tool commands: play, inspect.
#include "host/cli/tools.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <random>
#include <limits>
#include <string>

#include "host/tools/check.h"
#include "host/tools/file_report.h"
#include "host/tools/play.h"
#include "host/window/realtime.h"
#include "host/run/run.h"
#include "host/cli/words.h"

namespace host {

namespace {

// A value of type T above 0 and below limit; anything else (NaN, infinity, 0, a negative
// number, trailing text) is refused as "takes WHAT above 0 and below LIMIT, not 'TEXT'",
// so that a value too large is told its bound too.
template <typename T>
CLI::Validator Positive(const std::string& what, T limit) {
  // The lambda keeps its own copies of the noun and the limit, since the parser calls it long
  // after this function has returned.
  return CLI::Validator(
      [what, limit](std::string& text) {
        T v{};
        if (CLI::detail::lexical_cast(text, v) && v > 0 && v < limit) return std::string();
        char bound[32];
        // Printed without decimals: a limit of 1e9 reads "1000000000", the largest int
        // "2147483647". Both fit the buffer with room to spare.
        std::snprintf(bound, sizeof bound, "%.0f", static_cast<double>(limit));
        return "takes " + what + " above 0 and below " + bound + ", not '" + text + "'";
      },
      "");
}

}  // namespace

// The parser keeps references to the members named here and writes them while it parses, so the
// object must stay where it was built until parsing is over. Main does this by building it as a
// local before app.parse and calling Run afterwards.
PlayCommand::PlayCommand(CLI::App& app) {
  command_ = app.add_subcommand("play", "Play modules through the player and the card model");
  command_->add_option("files", files_, "The module files")
      ->required()
      ->check(cli::Value(cli::kFile));
  command_->add_option("--wav", wav_,
                       "Render to a 44,100 Hz 16-bit stereo WAV, as fast as possible; DIR/: one "
                       "WAV a module in DIR, named after it")
      ->check(cli::Value(cli::kFile));
  command_->add_flag("--timeline", timeline_,
                     "Print one line per row: seconds position pattern row speed tempo");
  // The limit itself is refused, so 2147483646 is the largest count that passes.
  command_->add_option("--loops", loops_, "Play each song this many times")
      ->check(Positive("a whole number of times", std::numeric_limits<int>::max()));
  // NaN and infinity are not a length.
  command_->add_option("--seconds", seconds_, "Stop each song after this many seconds")
      ->check(Positive("a number of seconds", 1e9));
  command_->add_flag("--shuffle", shuffle_, "Play the files in a shuffled order");
  command_->add_option("--seed", seed_, "The shuffled order of this number (default: a new one)");
  // The help is written from the same constants the check below compares with, so the range a user
  // reads is the range that is accepted. A text longer than the buffer would be cut, not overflow.
  char gain_help[160];
  std::snprintf(gain_help, sizeof gain_help,
                "Output gain over the card's level, %g..%g dB (default %+g for 4 channels, 6 dB "
                "less for twice as many); louder sums are limited",
                kMinGainDb, kMaxGainDb, kFourChannelGainDb);
  command_->add_option("--gain", gain_, gain_help)
      ->check(CLI::Validator(
          [](std::string& text) {
            // Both ends of the range are accepted. NaN fails both comparisons and gets the same
            // refusal as a text that is no number.
            double v = 0;
            return CLI::detail::lexical_cast(text, v) && v >= kMinGainDb && v <= kMaxGainDb
                       ? std::string()
                       : "takes a number of dB from " + CLI::detail::to_string(kMinGainDb) +
                             " to " + CLI::detail::to_string(kMaxGainDb) + ", not '" + text + "'";
          },
          ""));
  command_->footer(
      "Keys while the sound device plays (standard input a terminal):\n"
      "  Space                       Pause and resume\n"
      "  Left, Right                 5 s back, on\n"
      "  Down, Up                    60 s back, on\n"
      "  Page Up, Page Down          The order position played before this one, the next one\n"
      "  p, n                        The file before, the next file\n"
      "  -, +                        Volume down, up (1 dB)\n"
      "  q, Esc                      Quit (status 0)\n"
      "  h                           A line of key help");
}

// Turns the parsed members into PlayOptions and hands them to RunPlay. Conflicts over the WAV name
// are refused first with the usage status, before the player has started or a sound device is
// opened.
int PlayCommand::Run() {
  PlayOptions options;
  for (const std::string& file : files_) options.Files.emplace_back(file);
  if (wav_) {
    std::error_code ec;
    // A trailing slash means a directory even if none exists there yet. Without it the path must
    // be an existing directory; the error code makes a path that cannot be examined count as a
    // plain file instead of throwing.
    const bool directory = (!wav_->empty() && wav_->back() == '/') ||
                           std::filesystem::is_directory(*wav_, ec);
    if (!directory && files_.size() > 1) {
      std::cerr << "quaxel play: --wav " << *wav_ << " takes one module, not "
                << files_.size() << "; --wav DIR/ writes one WAV a module\n";
      return kExitUsage;
    }
    if (directory) {
      // Two modules of one name would write one WAV twice.
      std::vector<std::string> names;
      // Names are compared after the directory and extension are replaced, as the WAV will be
      // called: a/song.mod and b/song.xm both give song.wav and are refused.
      for (const std::string& file : files_) {
        std::string name = std::filesystem::path(file).filename().replace_extension(".wav").string();
        if (std::find(names.begin(), names.end(), name) != names.end()) {
          std::cerr << "quaxel play: --wav " << *wav_ << ": two modules would both write " << name
                    << "\n";
          return kExitUsage;
        }
        names.push_back(name);
      }
    }
    options.Wav = std::filesystem::path(*wav_);
    options.WavDirectory = directory;
  }
  options.Timeline = timeline_;
  options.Loops = loops_;
  options.Seconds = seconds_;
  options.Shuffle = shuffle_;
  // The optional is tested, not its value, so --seed 0 is a real seed and repeats its order.
  options.Seed = seed_ ? *seed_ : std::random_device{}();
  options.GainDb = gain_;
  // Without a file to write, the song is heard: through the sound device, in real time, with
  // the keys of the terminal.
  PlaybackAudio audio;
  // Nothing is opened here: the device is opened when RunPlay calls this. An empty sink tells it
  // that opening failed, with why passed on to Open for the reason. The callbacks hold audio by
  // reference, so it has to be declared outside them and outlive RunPlay.
  options.OpenDevice = [&audio](std::string& why) -> PlayOptions::AudioSink {
    if (!audio.Open(kDefaultAudioBuffer, why)) return {};
    return [&audio](const int16_t* lr, size_t frames) { audio.Write(lr, frames); };
  };
  options.HoldDevice = [&audio](bool hold) { audio.Hold(hold); };
  // Keys are read only when the song is heard and standard output is not carrying the timeline.
  options.TerminalKeys = !options.Wav && !options.Timeline;
  const int status = RunPlay(options, std::cout, std::cerr);
  // Drain comes after a successful run and before audio goes out of scope; a failed run returns at
  // once.
  if (status == 0) audio.Drain();
  return status;
}

InspectCommand::InspectCommand(CLI::App& app) {
  command_ = app.add_subcommand("inspect", "Tell what a data file is; render objects, pictures and modules");
  command_->add_option("file", file_, "An object, picture or module file")->required()->check(cli::Value(cli::kFile));
  command_->add_option("--png", png_,
                       "Write a PNG: an object's turns or one frame, a picture, a module's samples")
      ->check(cli::Value(cli::kFile));
  // The angles stay text here, as does --choose below: neither has a check, so both reach
  // RunInspect as typed, or empty when not given.
  command_->add_option("--frame", frame_, "Render exactly one frame of an object, turned by these angles")
      ->type_name("A,B,C[,NA,NB,NC]");
  command_->add_option("--distance", distance_, "Distance of the viewer for --frame (default " + std::to_string(mesh::kViewerDistance) + ")");
  command_->add_flag("--cone", cone_, "Light maps in the cone shape for --frame");
  command_->add_option("--choose", choose_, "Per-face light-map choice for --frame")
      ->type_name("SLOT,MASK");
}

// Copies the parsed members as they are; the report goes to standard output and complaints to
// standard error.
int InspectCommand::Run() {
  InspectOptions options;
  options.File = file_;
  options.Png = png_;
  options.Frame = frame_;
  options.Distance = distance_;
  options.Cone = cone_;
  options.Choose = choose_;
  return RunInspect(options, std::cout, std::cerr);
}

// The directory is optional. Its check refuses an explicit empty text, so an empty directory_ in
// Run can only mean that none was given.
CheckCommand::CheckCommand(CLI::App& app) {
  command_ = app.add_subcommand("check", "Check that a data directory makes the show run to its end");
  command_->add_option("dir", directory_, "The data directory (default: the one in use)")
      ->check(cli::Value(cli::kDirectory));
}

int CheckCommand::Run() {
  std::filesystem::path directory = directory_;
  if (directory.empty()) {
    std::string looked;
    // The lookup also fills in where it searched, which the message below needs to tell the user
    // what was tried.
    directory = DefaultDataDirectory(looked);
    if (directory.empty()) {
      std::cerr << "quaxel check: no data files found (looked in " << looked
                << "); name their directory: quaxel check DIR\n";
      return kExitNoInput;
    }
  }
  return RunCheck(directory, std::cout, std::cerr);
}

}  // namespace host
