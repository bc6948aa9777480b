// The trace's JSON lines, the one place they are written.
#include "platform/events.h"

#include <cstdio>

#include "platform/clock.h"

namespace platform {

namespace {

// A JSON string: quotes, backslashes and control bytes escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // Where char is signed, a byte of 80h or more is negative; without the cast it would pass
      // for a control byte. As it is, UTF-8 text goes through unchanged.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Joins the lambdas into one overload set, from which std::visit picks by the event's type. An
// event type added to ShowEvent without a lambda here does not compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

std::string TraceLine(uint64_t time, const ShowEvent& event) {
  // The fields come without braces, since the time goes in front of them below. An empty string
  // marks an event that gets no line.
  const std::string fields = std::visit(
      Overloaded{
          [](const ModeSet& e) { return "\"event\":\"mode\",\"mode\":" + std::to_string(e.Mode); },
          [](const TimerSet& e) {
            return "\"event\":\"timer\",\"divisor\":" + std::to_string(e.Divisor);
          },
          [](const PromptAnswered& e) { return "\"event\":\"prompt\",\"key\":" + Quoted(e.Key); },
          [](const SceneStarted& e) {
            return "\"event\":\"scene\",\"scene\":" + Quoted(e.Scene) +
                   ",\"position\":" + std::to_string(e.Position) +
                   ",\"row\":" + std::to_string(e.Row);
          },
          [](const RunTimeError&) { return std::string(); },
          [](const Exited& e) {
            // The stopped field is there only when the viewer ended the run.
            return "\"event\":\"exit\",\"status\":" + std::to_string(e.Status) +
                   (e.By == StoppedBy::Viewer ? ",\"stopped\":\"viewer\"" : "");
          },
      },
      event);
  if (fields.empty()) return {};
  char t[40];
  // time counts ticks of kPitHz, so the quotient is in seconds.
  std::snprintf(t, sizeof t, "{\"t\":%.6f,", static_cast<double>(time) / static_cast<double>(kPitHz));
  return t + fields + "}";
}

}  // namespace platform
