// Tests of the console dialogue: the texts, the accepted keys and their divisors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine.h"
#include "show/demo.h"

namespace {

struct DialogueHost : platform::Host {
  std::vector<platform::Keystroke> keys;
  size_t next = 0;
  std::string text;
  void ConsoleText(std::string_view utf8) override { text += utf8; }
  std::optional<platform::Keystroke> WaitKey() override {
    if (next == keys.size()) return std::nullopt;
    return keys[next++];
  }
};

const std::string kTitleAndPrompt =
    "QU4XeL 3, pBy KarnWick!!!!!!\n\nd0 y0u w\u00e4nt A spEEdY/zl0W dEm0 ? ({L/[i]/(t)slow) ";

struct Case {
  std::vector<platform::Keystroke> keys;
  std::string echo;
  uint16_t divisor;
};

TEST(Dialogue, AcceptsLITAndEnterInEitherCaseAndIgnoresEverythingElse) {
  const std::vector<Case> cases = {
      {{{'L', 0x26}}, "L\n", 0x2000},
      {{{'l', 0x26}}, "l\n", 0x2000},
      {{{'i', 0x17}}, "i\n", 0x6000},
      {{{'T', 0x14}}, "T\n", 0xFFFF},
      {{{13, 0x1C}}, "\r\n", 0x6000},
      // Keys that are not an answer, with or without a character, are not echoed.
      {{{'x', 0x2D}, {0, 0x3B}, {'9', 0x0A}, {'t', 0x14}}, "t\n", 0xFFFF},
  };
  for (const Case& c : cases) {
    DialogueHost host;
    host.keys = c.keys;
    platform::MachineOptions options;
    options.SoundPort = 0;
    platform::Machine m(host, options);
    show::Demo demo(m);
    show::ConsoleDialogue(demo);
    EXPECT_EQ(host.text, kTitleAndPrompt + c.echo);
    EXPECT_EQ(demo.SpeedDivisor, c.divisor);
    // The 51 retraces after the answer: about 0.73 s.
    EXPECT_NEAR(static_cast<double>(m.Now()) / platform::kPitHz, 51 / 70.086, 0.015);
  }
}

TEST(Dialogue, PromptIsFiftyCharactersEndingInASpace) {
  EXPECT_EQ(show::kPrompt.size(), 50u);
  EXPECT_EQ(show::kPrompt.back(), ' ');
}

TEST(Dialogue, ClosingTextIsNineteenLines) {
  std::string text;
  for (auto line : show::kClosingText) text += platform::Cp437ToUtf8(line) + "\n";
  EXPECT_EQ(text,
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
            "\n\n\n\n");
}

}  // namespace
