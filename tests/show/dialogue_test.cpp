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

}  // namespace
