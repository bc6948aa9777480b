// The whole show at each speed: exit status 0, exactly the demo's texts on standard
// output, and the scenes in order at their music positions.
#include <gtest/gtest.h>

#include "tests/whole/whole.h"

namespace {

using namespace whole;

// The title, the prompt and its echo, the loader's empty line, the closing text (the
// DOS code page's characters as UTF-8).
std::string ExpectedOutput(const std::string& echo) {
  // The comparison is exact, so trailing spaces and blank lines count: the text ends in five
  // newlines, one closing the last sentence and four more. The echo lands directly after the
  // prompt's closing parenthesis and space.
  return "QU4XeL 3, pBy KarnWick!!!!!!\n\n"
         "d0 y0u w\u00e4nt A spEEdY/zl0W dEm0 ? ({L/[i]/(t)slow) " +
         echo +
         "\n"
         "\n"
         "hEllO d00dz\n"
         "wE mAkED tHiZ : c0d\u00eb by\n"
         "                          mO-rViNt (pOlk rAV)\n"
         "              mUzAk by    TeWoRkAnS (hAlleLULjA!)\n"
         "              d-zign & tHree_DeE 0bJEkktz by bRoLmA-keDuS\n"
         "\n"
         "bEcuZe of laCk of tImE we aRe z0RRy aB0ut dA qU\u00e4LiTY in\n"
         "dIz Phr0dd. bUt wE'lL d00 iT beTha dA nExt tIMe\n"
         "(wE t0uGt da 2-pOlm was nIce!\n"
         "\n"
         "gREtinGz 2 : \n"
         " sAlTiNe rOX \u2219 kRemp \u2219 zUo \u2219 tOrMiLa \u2219 gUl0m 2608 \u2219 dRaBbiTeNs\n"
         "aND biG thx 2 mIbo - U R mInE 4evah, l00v!\n"
         "\n"
         "TeWoRkAnS siGnIng 0phph (bTw iTs nAmE is cAlleD QUAXEL 3\n"
         "\n\n\n\n";
}

// Run is the directory name handed to RunDir; Echo is the text that run must show after the
// prompt.
struct Speed {
  const char* Run;
  const char* Echo;
};
constexpr Speed kSpeeds[] = {{"L1", "L"}, {"I", "I"}, {"T", "t"}};

TEST(WholeShow, EverySpeedEndsWellWithOnlyTheDemosTexts) {
  for (const Speed& s : kSpeeds) {
    SCOPED_TRACE(s.Run);
    // ReadFile gives an empty string for a file it cannot open, so this check, not the one on
    // stderr.txt, catches a run that is absent.
    EXPECT_EQ(ReadFile(RunDir(s.Run) / "status.txt"), "0");
    EXPECT_EQ(ReadFile(RunDir(s.Run) / "stdout.txt"), ExpectedOutput(s.Echo));
    EXPECT_EQ(ReadFile(RunDir(s.Run) / "stderr.txt"), "");  // not a terminal: no progress line
  }
}

TEST(WholeShow, ScenesFollowTheMusicInOrder) {
  struct Scene {
    const char* Name;
    int Position;
    int MinRow;
  };
  // MinRow is a lower bound: "fade" must come at position 14 no earlier than row 53, while 0
  // leaves the row free.
  const Scene expected[] = {{"intro", 0, 0},  {"tunnel", 2, 0}, {"parade", 3, 0},
                            {"noise", 12, 0}, {"shake", 13, 0}, {"fade", 14, 53}};
  for (const Speed& s : kSpeeds) {
    SCOPED_TRACE(s.Run);
    const std::vector<Event> events = ReadTrace(RunDir(s.Run) / "trace.jsonl");
    ASSERT_FALSE(events.empty());
    std::vector<std::string> order;  // modes and scenes as they came
    size_t scene = 0;
    // Starting below zero lets an event at time 0 pass; events sharing one time pass too.
    double last_t = -1;
    for (const Event& e : events) {
      const double t = std::stod(e.at("t"));
      EXPECT_GE(t, last_t) << "time runs backwards";
      last_t = t;
      const std::string& kind = e.at("event");
      if (kind == "mode") order.push_back("mode " + e.at("mode"));
      // Modes are already in the order list here; other kinds only take part in the time check.
      if (kind != "scene") continue;
      order.push_back(e.at("scene"));
      // A seventh scene would index past the end of expected, so the test stops first.
      ASSERT_LT(scene, std::size(expected));
      EXPECT_EQ(e.at("scene"), expected[scene].Name);
      EXPECT_EQ(std::stoi(e.at("position")), expected[scene].Position) << e.at("scene");
      EXPECT_GE(std::stoi(e.at("row")), expected[scene].MinRow) << e.at("scene");
      ++scene;
    }
    // Comparing the full list also catches a scene that never came, which the loop cannot notice.
    const std::vector<std::string> want = {"mode 19", "intro", "tunnel", "parade",
                                           "noise",   "shake", "fade",   "mode 3"};
    EXPECT_EQ(order, want);
    EXPECT_EQ(events.front().at("event"), "prompt");
    EXPECT_EQ(events.back().at("event"), "exit");
    EXPECT_EQ(events.back().at("status"), "0");
  }
}

}  // namespace
