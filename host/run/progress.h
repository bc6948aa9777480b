// Progress lines on a terminal: one line, rewritten in place, cut to the terminal's width by
// leaving out its least useful parts first.
#pragma once

#include <string>
#include <vector>

namespace host {

struct LinePart {
  std::string Text;  // empty: not shown
  int Keep = 0;      // the lower, the sooner the part is left out
};

// The parts joined by two spaces in at most columns characters: parts are left out from the
// lowest Keep up while more than two remain, then the part at shorten (when there is one)
// loses its end to a "~", and at last the line is cut; empty when columns is below 1.
std::string FitLine(std::vector<LinePart> parts, int columns, int shorten = -1);

// Whole seconds as "mm:ss".
std::string MinutesSeconds(double seconds);

// The width of the terminal on standard error; 80 when it does not say.
int TerminalColumns();

// What the recording's progress line shows.
struct ShowProgress {
  std::string Scene;
  int Position = 0, Row = 0;
  double Done = -1;           // share of the show behind, 0..1; negative: not known yet
  double WallElapsed = 0;     // seconds here
  double MachineElapsed = 0;  // seconds of the show
};

// "parade  pos 5 row 12  37%  00:04 / ~00:11  x12.3": the scene, the music's position, the
// share of the show, the time here and the whole time it will take at this pace, and how
// many times faster than real time it goes.
std::string ShowProgressLine(const ShowProgress& progress, int columns);

// The share of the show behind at a position and row of its music: the show ends at
// position 14, row 53.
double ShowShareDone(int position, int row);

}  // namespace host
