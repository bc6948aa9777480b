// The recording's progress line: scene, position, share of the show, time here and the whole
// time at this pace, speed with one decimal; cut to the width by its least useful parts.
#include "host/run/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ShowProgressLine, SaysWhereHowFarAndHowFastInTheWidth) {
  host::ShowProgress p;
  p.Scene = "parade";
  p.Position = 5;
  p.Row = 33;
  p.Done = host::ShowShareDone(5, 33);
  p.WallElapsed = 5.5;
  p.MachineElapsed = 16.6;
  struct Case {
    int Columns;
    const char* Line;
  };
  const Case cases[] = {
      {80, "parade  pos 5 row 33  37%  00:05 / ~00:14  x3.0"},
      {42, "parade  pos 5 row 33  37%  00:05 / ~00:14"},
      {30, "parade  37%  00:05 / ~00:14"},
      {20, "37%  00:05 / ~00:14"},
      {10, "37%  00:05"},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(host::ShowProgressLine(p, c.Columns), c.Line) << c.Columns;

  // Before the music has got anywhere there is no share and no whole time yet.
  p.Position = p.Row = 0;
  p.Done = host::ShowShareDone(0, 0);
  EXPECT_EQ(host::ShowProgressLine(p, 80), "parade  pos 0 row 0  00:05  x3.0");
  EXPECT_DOUBLE_EQ(host::ShowShareDone(14, 53), 1.0);
  EXPECT_DOUBLE_EQ(host::ShowShareDone(15, 0), 1.0);
}

}  // namespace
