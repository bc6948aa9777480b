// The program's entry and exit: the console dialogue, the start-up sequence and the
// shutdown sequence around the scene script.
#include "show/demo.h"

#include <string>

#include "player/card.h"
#include "player/module.h"
#include "player/playback.h"
#include "show/data_set.h"

namespace show {

const std::string_view kTitleLine = "QU4XeL 3, pBy KarnWick!!!!!!";
const std::string_view kPrompt = "d0 y0u w\x84nt A spEEdY/zl0W dEm0 ? ({L/[i]/(t)slow) ";

const std::array<std::string_view, 19> kClosingText = {
    "hEllO d00dz",
    "wE mAkED tHiZ : c0d\x89 by",
    "                          mO-rViNt (pOlk rAV)",
    "              mUzAk by    TeWoRkAnS (hAlleLULjA!)",
    "              d-zign & tHree_DeE 0bJEkktz by bRoLmA-keDuS",
    "",
    "bEcuZe of laCk of tImE we aRe z0RRy aB0ut dA qU\x84LiTY in",
    "dIz Phr0dd. bUt wE'lL d00 iT beTha dA nExt tIMe",
    "(wE t0uGt da 2-pOlm was nIce!",
    "",
    "gREtinGz 2 : ",
    " sAlTiNe rOX \xF9 kRemp \xF9 zUo \xF9 tOrMiLa \xF9 gUl0m 2608 \xF9 dRaBbiTeNs",
    "aND biG thx 2 mIbo - U R mInE 4evah, l00v!",
    "",
    "TeWoRkAnS siGnIng 0phph (bTw iTs nAmE is cAlleD QUAXEL 3",
    "",
    "",
    "",
    "",
};

namespace {

constexpr uint8_t kEnter = 13;

uint8_t UpperCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

std::string KeyName(uint8_t key) {
  if (key == kEnter) return "enter";
  return std::string(1, static_cast<char>(key));
}

}  // namespace

bool IsSpeedKey(uint8_t character) {
  const uint8_t c = UpperCase(character);
  return c == 'L' || c == 'I' || c == 'T' || character == kEnter;
}

uint16_t SpeedDivisorFor(uint8_t key) {
  switch (UpperCase(key)) {
    case 'L':
      return 0x2000;
    case 'T':
      return 0xFFFF;
    default:  // I or Enter
      return 0x6000;
  }
}

void ConsoleDialogue(Demo& demo) {
  auto& m = demo.Machine;
  m.dos.Write(std::string(kTitleLine) + "\n\n");
  m.dos.Write(kPrompt);
  for (;;) {
    uint8_t character = 0, scan = 0;
    video::ReadKeystroke(m, character, scan);
    if (IsSpeedKey(character)) {
      demo.AcceptedKey = character;
      break;
    }
  }
  m.Tell(platform::PromptAnswered{KeyName(demo.AcceptedKey)});
  m.dos.Write(std::string(1, static_cast<char>(demo.AcceptedKey)) + "\n");
  for (int i = 0; i < 51; ++i) video::WaitRetrace(m);
  demo.SpeedDivisor = SpeedDivisorFor(demo.AcceptedKey);
}

void StartUp(Demo& demo) {
  auto& m = demo.Machine;
  auto& p = demo.Player;
  // 1. The pseudo-random generator from the time of day, as CX:DX of the DOS call.
  const platform::DosTime t = m.dos.GetTime();
  m.random.Seed(static_cast<uint32_t>(t.Hour) << 24 | static_cast<uint32_t>(t.Minute) << 16 |
                static_cast<uint32_t>(t.Second) << 8 | t.Hundredths);
  // 2..7. The sound card, the song, playback at the Player's own rate.
  if (!player::LoadSong(p, kModuleFile, true)) {
    m.Host().Notice("module \"1\" could not be loaded: the show runs in silence");
  }
  player::StartSong(p);
  // 8..10. The frame clock in front of the Player, the keyboard swallowed, the speed.
  InstallFrameClock(demo.Clock, CountTickVector(demo.Clock));
  InstallKeyboardSink(demo.Clock);
  platform::ProgramTimer(m, demo.SpeedDivisor);
  // 11. The objects: "2" sizes the arrays, "3" is the intro's.
  demo.Frames.LoadMesh(kSizingObjectFile);
  demo.Frames.ReloadMesh("3");
  // 12..14. Light maps, picture.
  demo.LightMaps = std::make_unique<video::LightMaps>();
  demo.Picture = video::LoadPcx(m, kPictureFile);
  video::BuildLightMaps(*demo.LightMaps, 1);
  demo.LightMaps->CurrentLightMap = 1;
  // 15..17. The back buffer, graphics mode, the cleared screen copied into the frame.
  demo.BackBuffer = std::make_unique<video::BackBuffer>();
  video::SetVideoMode(m, platform::kGraphicsMode);
  demo.Frames.BackBufferFromScreen();
}

void ShutDown(Demo& demo) {
  auto& m = demo.Machine;
  auto& p = demo.Player;
  RemoveFrameClock(demo.Clock);
  video::SetVideoMode(m, platform::kTextMode);
  demo.Picture.reset();
  demo.BackBuffer.reset();
  demo.Frames.FreeMesh();
  player::EndSong(p);
  RestoreKeyboard(demo.Clock);
  std::string text;
  for (std::string_view line : kClosingText) {
    text += line;
    text += '\n';
  }
  m.dos.Write(text);
}

int RunDemo(Demo& demo) {
  mesh::BuildTrigTable(demo.TrigTable);
  ConsoleDialogue(demo);
  StartUp(demo);
  RunSceneScript(demo);
  ShutDown(demo);
  demo.SceneName = "";
  return 0;
}

}  // namespace show
