// A clip of the show: its places parsed and found, and the gate at its end.
#include "host/run/clip.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>
#include <variant>

#include "host/run/run.h"
#include "platform/clock.h"
#include "platform/machine.h"

namespace host {

namespace {

// Matched exactly, case included. The error text at the end of ParseShowPlace spells the same
// names out by hand, so the two change together.
constexpr const char* kScenes[] = {"intro", "tunnel", "parade", "noise", "shake", "fade"};

std::string Quote(std::string_view text) { return "'" + std::string(text) + "'"; }

// A whole number from 0 to most in at most three digits, the whole text.
bool WholeNumber(std::string_view text, int most, int& value) {
  // The three-digit cap also keeps value from overflowing: at most 999 is built before the range
  // test. On false, value may already hold a partial or too large number, such as 256 for a most
  // of 255.
  if (text.empty() || text.size() > 3) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= most;
}

// The places of the show a quiet run has passed: the prompt's answer, each scene's first
// start, each row's first start, the first refresh, the end. Stops the run once every place
// asked for is known.
class FindHost : public platform::Host {
 public:
  FindHost(platform::Host& keys, const std::optional<ShowPlace>& from,
           const std::optional<ShowPlace>& to, bool console)
      : keys_(keys), console_(console) {
    if (from) wanted_.push_back(*from);
    if (to) wanted_.push_back(*to);
  }
  void SetShow(const show::Show* show) { show_ = show; }

  void ConsoleText(std::string_view utf8) override {
    if (ShowsConsole()) keys_.ConsoleText(utf8);
  }
  void ConsoleClear() override {
    if (ShowsConsole()) keys_.ConsoleClear();
  }
  void DisplayRefresh(const platform::Refresh& refresh) override {
    if (!first_refresh_) first_refresh_ = refresh.Index;
  }
  void Happened(uint64_t time, const platform::ShowEvent& event) override {
    // Only the first answer counts. One tick is added so that console text written at the answer's
    // own machine time still falls before start_ and is shown by ShowsConsole.
    if (std::holds_alternative<platform::PromptAnswered>(event) && !start_) start_ = time + 1;
    if (const auto* scene = std::get_if<platform::SceneStarted>(&event)) {
      // emplace leaves an existing entry alone, so a scene that starts again keeps its first time;
      // Row relies on the same for a position and row played twice.
      scenes_.emplace(scene->Scene, time);
    }
  }
  void Row(uint64_t time, int position, int row) { rows_.emplace(std::make_pair(position, row), time); }
  void Pace(platform::Machine& machine) override {
    now_ = machine.Now();
    // The first refresh is waited for even when the places are known, because FindClip hands it on
    // in the span. With no place wanted, the run stops at the first call after that refresh.
    if (!first_refresh_) return;
    for (const ShowPlace& place : wanted_) {
      if (!At(place, now_)) return;
    }
    throw platform::ProgramExit{0};
  }
  std::optional<platform::Keystroke> WaitKey() override { return keys_.WaitKey(); }

  bool PromptAnswered() const { return start_.has_value(); }
  uint64_t Start() const { return start_.value_or(0); }
  std::optional<uint64_t> FirstRefresh() const { return first_refresh_; }

  // The machine time of place, once the run has passed it (by now); none before.
  std::optional<uint64_t> At(const ShowPlace& place, uint64_t now) const {
    // Scenes and rows are looked up as recorded, whatever now is; only a time in seconds is
    // compared with it, since no event marks its passing.
    switch (place.What) {
      case ShowPlace::Kind::Scene: {
        const auto found = scenes_.find(place.Scene);
        if (found == scenes_.end()) return std::nullopt;
        return found->second;
      }
      case ShowPlace::Kind::Row: {
        const auto found = rows_.find({place.Position, place.Row});
        if (found == rows_.end()) return std::nullopt;
        return found->second;
      }
      case ShowPlace::Kind::Seconds: {
        if (!start_) return std::nullopt;
        // Counted from the tick after the answer: 12.5 gives start_ plus 12.5 * kPitHz, rounded to
        // the nearest tick. A result equal to now counts as passed.
        const uint64_t t = *start_ + static_cast<uint64_t>(std::llround(place.Seconds * platform::kPitHz));
        if (t > now) return std::nullopt;
        return t;
      }
    }
    return std::nullopt;
  }

 private:
  // The prompt and its answer are shown once, by this run; the real one is quiet there.
  bool ShowsConsole() const {
    if (!console_) return false;
    if (!start_) return true;
    // ConsoleText carries no time, so the machine's clock tells whether the text still belongs to
    // the prompt. Without a show set, text after the answer is held back.
    return show_ && show_->Machine() && show_->Machine()->Now() < *start_;
  }

  platform::Host& keys_;
  const bool console_;
  const show::Show* show_ = nullptr;
  std::vector<ShowPlace> wanted_;
  std::optional<uint64_t> start_;
  std::optional<uint64_t> first_refresh_;
  std::map<std::string, uint64_t> scenes_;
  std::map<std::pair<int, int>, uint64_t> rows_;
  uint64_t now_ = 0;
};

// How a place the show never reaches is said.
std::string NeverReached(const char* option, const ShowPlace& place, double end_seconds) {
  // Filled only by the cases below, so a new Kind needs its own case or the returned text is
  // uninitialised. snprintf cuts a longer message to fit.
  char line[200];
  switch (place.What) {
    case ShowPlace::Kind::Scene:
      std::snprintf(line, sizeof line, "%s %s: this show never reaches the scene %s", option,
                    place.Text.c_str(), place.Scene.c_str());
      break;
    case ShowPlace::Kind::Row:
      std::snprintf(line, sizeof line, "%s %s: the song never plays position %d row %d in this show",
                    option, place.Text.c_str(), place.Position, place.Row);
      break;
    case ShowPlace::Kind::Seconds:
      std::snprintf(line, sizeof line, "%s %s: the show ends %.1f s after the prompt's answer", option,
                    place.Text.c_str(), end_seconds);
      break;
  }
  return line;
}

}  // namespace

bool ParseShowPlace(std::string_view text, ShowPlace& place, std::string& error) {
  place = ShowPlace{};
  place.Text = std::string(text);
  for (const char* scene : kScenes) {
    if (text == scene) {
      place.What = ShowPlace::Kind::Scene;
      place.Scene = scene;
      return true;
    }
  }
  // Split at the first colon: 9:0 gives position 9 and row 0, while 9:0:1 fails because the row
  // part, 0:1, holds a character that is no digit.
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    if (!WholeNumber(text.substr(0, colon), 255, place.Position) ||
        !WholeNumber(text.substr(colon + 1), 63, place.Row)) {
      error = Quote(text) + " is not a song place POS:ROW (position 0 to 255, row 0 to 63, e.g. 9:0)";
      return false;
    }
    place.What = ShowPlace::Kind::Row;
    return true;
  }
  // Seconds: digits with at most one point, nothing else (no sign, exponent, inf or nan).
  bool digit = false, point = false, plain = !text.empty();
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      plain = false;
    }
  }
  // The digit test turns away a lone point, yet .5 and 5. both pass.
  if (!plain || !digit || text.size() > 12) {
    error = Quote(text) +
            " is not a place of the show: a scene (intro, tunnel, parade, noise, shake, fade), "
            "POS:ROW (e.g. 9:0) or seconds after the prompt's answer (e.g. 12.5)";
    return false;
  }
  place.What = ShowPlace::Kind::Seconds;
  // strtod reads up to a terminating null, which a string_view need not have, hence the copy.
  place.Seconds = std::strtod(std::string(text).c_str(), nullptr);
  return true;
}

int FindClip(show::ShowOptions& options, const std::optional<ShowPlace>& from,
             const std::optional<ShowPlace>& to, platform::Host& keys, bool show_prompt,
             ClipSpan& span, std::string& error) {
  // Declared before the show, and so destroyed after it: the show and the RowStarted callback both
  // refer to this host.
  FindHost host(keys, from, to, show_prompt);
  // A copy, so the settings of the search don't reach the real run; options itself changes only at
  // the end, when the places are good.
  show::ShowOptions quiet = options;
  quiet.QuietUntil = 0;
  quiet.Pictures = false;  // it looks at the places, not the pictures: nothing is drawn
  quiet.CannotEndStatus = kExitCannotEnd;  // a show that cannot end is searched to its stop
  quiet.RowStarted = [&host](uint64_t time, uint8_t position, uint8_t row) { host.Row(time, position, row); };
  show::Show show(host, quiet);
  // Must come before Run, or the echo of the answer would not reach the console.
  host.SetShow(&show);
  const show::ShowEnd end = show.Run();
  if (!host.PromptAnswered() && end.Status != 0) {
    // The prompt was never answered (its input ended): said already by the host.
    error.clear();
    return end.Status;
  }
  const uint64_t start = host.Start();
  // The smaller of the two is subtracted so that the unsigned difference cannot wrap: with an
  // answer at 1000, start is 1001, and a show ending at 1000 gives 0 seconds, not a huge number.
  const double end_seconds = static_cast<double>(end.Time - std::min(end.Time, start)) / platform::kPitHz;
  std::optional<uint64_t> from_time, to_time;
  if (from) {
    from_time = host.At(*from, end.Time);
    // The clip needs something of the show after its start.
    if (!from_time || *from_time >= end.Time) {
      error = NeverReached("--from", *from, end_seconds);
      return kExitUsage;
    }
  }
  if (to) {
    // Unlike from, a to that falls exactly on the end is accepted, since the clip before it is not
    // empty.
    to_time = host.At(*to, end.Time);
    if (!to_time) {
      error = NeverReached("--to", *to, end_seconds);
      return kExitUsage;
    }
  }
  // Both are machine times by now, so a scene can be compared with a row or with seconds. Equal
  // times are refused too.
  if (from_time && to_time && *to_time <= *from_time) {
    char line[200];
    std::snprintf(line, sizeof line, "--to %s (%.3f s) is not after --from %s (%.3f s): the clip would be empty",
                  to->Text.c_str(), static_cast<double>(*to_time - std::min(*to_time, start)) / platform::kPitHz,
                  from->Text.c_str(), static_cast<double>(*from_time - std::min(*from_time, start)) / platform::kPitHz);
    error = line;
    return kExitUsage;
  }
  // Without from the clip starts at machine time 0, prompt included. The span is written only
  // here, so a failed search leaves it as the caller passed it.
  span.From = from_time.value_or(0);
  span.To = to_time;
  span.FirstRefresh = host.FirstRefresh();
  // This run showed the text before start; a ClipGate given this value as console_from passes on
  // text from start onwards, so nothing is doubled or lost between them.
  if (show_prompt) span.ConsoleShown = start;
  options.Keys = show.KeysGiven();
  return 0;
}

// No end becomes the largest value for both time and frame, which lets the later comparisons do
// without a test for it.
ClipGate::ClipGate(platform::Host& host, std::optional<uint64_t> to, uint64_t console_from)
    : host_(host), to_(to.value_or(UINT64_MAX)), to_frame_(to ? platform::AudioFramesBy(*to) : UINT64_MAX),
      console_from_(console_from) {}

uint64_t ClipGate::Now() const {
  // Reads 0 until the show has a machine; text that early passes only if console_from_ is 0.
  return show_ && show_->Machine() ? show_->Machine()->Now() : 0;
}

void ClipGate::ConsoleText(std::string_view utf8) {
  if (Now() >= console_from_ && Before(Now())) host_.ConsoleText(utf8);
}
void ClipGate::ConsoleClear() {
  if (Now() >= console_from_ && Before(Now())) host_.ConsoleClear();
}
void ClipGate::VideoMode(uint64_t time, uint8_t mode) {
  if (Before(time)) host_.VideoMode(time, mode);
}
void ClipGate::DisplayRefresh(const platform::Refresh& refresh) {
  if (Before(refresh.Time)) host_.DisplayRefresh(refresh);
}
void ClipGate::Audio(uint64_t first_frame, const int16_t* lr, size_t frames) {
  // Also guards the subtraction below, which would wrap for a block starting past the end. With
  // to_frame_ 1000, a block of 256 frames from 900 is cut to 100.
  if (first_frame >= to_frame_) return;
  host_.Audio(first_frame, lr, static_cast<size_t>(std::min<uint64_t>(frames, to_frame_ - first_frame)));
}
void ClipGate::Pace(platform::Machine& machine) {
  // The run ends only when Pace is called, so output at or past the end can still arrive before
  // that; this is why the other overrides check the time themselves.
  if (!Before(machine.Now())) throw platform::ProgramExit{0};
  host_.Pace(machine);
}
void ClipGate::Happened(uint64_t time, const platform::ShowEvent& event) {
  if (Before(time)) host_.Happened(time, event);
}

}  // namespace host
