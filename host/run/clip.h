// A clip of the show: the stretch of a run between two places (--from, --to), each a scene's
// start, a row of the song or a time since the prompt's answer. The places are found by a
// quiet run of the same show before the real one; the real run is then quiet up to the
// clip's start and ends at its end, so every output gets exactly the full run's refreshes,
// sound and trace events of the clip, at the show's own times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "show/show.h"

namespace host {

// One place of the show, as the command line names it.
struct ShowPlace {
  enum class Kind { Scene, Row, Seconds } What = Kind::Seconds;
  std::string Scene;              // Scene: its name
  int Position = 0, Row = 0;      // Row: the song's position and row
  double Seconds = 0;             // Seconds: since the prompt's answer
  std::string Text;               // as written, for the messages
};

// A scene's name (intro, tunnel, parade, noise, shake, fade), POS:ROW (position 0..255, row
// 0..63) or seconds (a number from 0). False with why not, quoting the text.
bool ParseShowPlace(std::string_view text, ShowPlace& place, std::string& error);

// The clip in machine time: the run is quiet before From and stops at To (the outputs see
// nothing at or after it). Refreshes that start in [From, To), sound frames numbered
// [AudioFramesBy(From), AudioFramesBy(To)) and trace events at times in [From, To).
struct ClipSpan {
  uint64_t From = 0;
  std::optional<uint64_t> To;  // none: to the show's end
  // The full run's first refresh with a picture: where its recording and contact sheet
  // count their times from, so the clip's labels are the show's own.
  std::optional<uint64_t> FirstRefresh;
  // The console text before this machine time was shown by the quiet run that found the
  // places (the prompt, for whoever answers it): the real run does not show it again.
  uint64_t ConsoleShown = 0;
};

// Finds the places in a quiet run of the show of options. The key waits are asked of keys
// (the run's own host: the terminal, or the --speed answer); with show_prompt the console
// text up to the prompt's answer goes to it too, so that whoever answers sees the prompt
// (the real run leaves it out). The keys given are kept in options.Keys for the real run. Returns 0; kExitUsage with one line when the show never
// reaches a place or to is not after from; or the show's own status, error empty, when it
// ended before the prompt was answered (the host has said why).
int FindClip(show::ShowOptions& options, const std::optional<ShowPlace>& from,
             const std::optional<ShowPlace>& to, platform::Host& keys, bool show_prompt,
             ClipSpan& span, std::string& error);

// Stands between the show and the run's host for a clip: passes on what happens before the
// clip's end (none: the show's end), and ends the run (status 0) at the first refresh
// boundary at or after it; the console text before console_from is not passed on.
class ClipGate : public platform::Host {
 public:
  ClipGate(platform::Host& host, std::optional<uint64_t> to, uint64_t console_from);
  void ConsoleText(std::string_view utf8) override;
  void ConsoleClear() override;
  void VideoMode(uint64_t time, uint8_t mode) override;
  void DisplayRefresh(const platform::Refresh& refresh) override;
  std::shared_ptr<const void> PrepareRefresh(const platform::Refresh& refresh) const override {
    return host_.PrepareRefresh(refresh);
  }
  void PrepareRefreshes(const platform::Refresh* refreshes, size_t count,
                        std::shared_ptr<const void>* work) const override {
    host_.PrepareRefreshes(refreshes, count, work);
  }
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override;
  void Pace(platform::Machine& machine) override;
  std::optional<platform::Keystroke> WaitKey() override { return host_.WaitKey(); }
  void Notice(std::string_view line) override { host_.Notice(line); }
  void Happened(uint64_t time, const platform::ShowEvent& event) override;
  // The machine whose time the console text is told by (set once the show runs).
  void SetShow(const show::Show* show) { show_ = show; }

 private:
  bool Before(uint64_t time) const { return time < to_; }
  uint64_t Now() const;
  platform::Host& host_;
  const uint64_t to_;
  const uint64_t to_frame_;  // the first sound frame past the clip
  const uint64_t console_from_;
  const show::Show* show_ = nullptr;
};

}  // namespace host
