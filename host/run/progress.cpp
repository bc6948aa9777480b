// Progress lines on a terminal.
#include "host/run/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "show/scene_ends.h"

namespace host {

// Leaving a part out means emptying its Text, since joined() skips empty parts and their
// separator. Lengths are bytes, each taken as one column.
std::string FitLine(std::vector<LinePart> parts, int columns, int shorten) {
  // No room at all (a terminal one column wide, less the one left free): no line.
  if (columns < 1) return {};
  const size_t width = static_cast<size_t>(columns);
  auto joined = [&parts]() {
    std::string line;
    for (const LinePart& part : parts) {
      if (!part.Text.empty()) line += (line.empty() ? "" : "  ") + part.Text;
    }
    return line;
  };
  auto shown = [&parts]() {
    return std::count_if(parts.begin(), parts.end(),
                         [](const LinePart& p) { return !p.Text.empty(); });
  };
  std::string line = joined();
  while (line.size() > width && shown() > 2) {
    // The lowest Keep still shown goes, with every part of the same Keep.
    int lowest = 0;
    bool found = false;
    for (const LinePart& part : parts) {
      if (!part.Text.empty() && (!found || part.Keep < lowest)) lowest = part.Keep, found = true;
    }
    // This empties at least one shown part, so the loop ends.
    for (LinePart& part : parts) {
      if (part.Keep == lowest) part.Text.clear();
    }
    line = joined();
  }
  if (line.size() > width && shorten >= 0 && static_cast<size_t>(shorten) < parts.size()) {
    std::string& text = parts[static_cast<size_t>(shorten)].Text;
    const size_t excess = line.size() - width;
    // One character more than the excess goes, to make room for the "~": "abcdefgh" and "xyz" join
    // to 13, so at width 10 the first becomes "abcd~". A text too short for that is emptied.
    text = text.size() > excess + 1 ? text.substr(0, text.size() - excess - 1) + "~" : "";
    line = joined();
  }
  if (line.size() > width) line.resize(width);
  return line;
}

std::string MinutesSeconds(double seconds) {
  // Fractions are dropped and minutes run on past the hour: 3725.9 gives "62:05".
  const auto s = static_cast<long long>(std::max(0.0, seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", s / 60, s % 60);
  return text;
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

double ShowShareDone(int position, int row) {
  // With the end at position 14, row 53, kEnd is 949, so position 5, row 12 gives 332 / 949, about
  // 0.35.
  constexpr int kEnd = show::kShakeEndPosition * 64 + show::kShakeEndRow;
  return std::clamp(static_cast<double>(position * 64 + row) / kEnd, 0.0, 1.0);
}

std::string ShowProgressLine(const ShowProgress& p, int columns) {
  std::string time = MinutesSeconds(p.WallElapsed);
  // Empty, and so left out, while Done is negative or under 0.01; the test below also keeps a zero
  // Done out of the division.
  std::string percent;
  // A few rows in, the pace so far says how long the whole will take.
  if (p.Done >= 0.01) {
    time += " / ~" + MinutesSeconds(p.WallElapsed / p.Done);
    percent = std::to_string(static_cast<int>(p.Done * 100.0)) + "%";
  }
  char speed[32] = "";
  if (p.WallElapsed > 0)
    std::snprintf(speed, sizeof speed, "x%.1f", p.MachineElapsed / p.WallElapsed);
  // A line of 48 characters such as the header's example, in 40 columns, loses the speed first (41
  // left), then the position (27 left).
  return FitLine({{p.Scene, 3},
                  {"pos " + std::to_string(p.Position) + " row " + std::to_string(p.Row), 2},
                  {percent, 5},
                  {time, 4},
                  {speed, 1}},
                 columns);
}

}  // namespace host
