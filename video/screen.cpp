// Screen, back buffer and palette ports.
#include "video/screen.h"

#include <algorithm>
#include <cstring>

namespace video {

// Frames are composed in ordinary memory and reach the display by a block copy, while palette
// entries travel byte by byte through the DAC ports. Nothing is kept here between calls: all state
// sits in the machine or the caller's areas.
void SetVideoMode(platform::Machine& machine, uint8_t mode) { machine.bios.SetVideoMode(mode); }

void CopyFrame(platform::Machine& machine, const Area& source, Area& destination,
               uint16_t paragraphs) {
  // Only the destination's address marks a present, so copies between other areas are not paced.
  if (&destination == &machine.vga.memory) machine.PacePresent();
  // 16,000 double words in ascending order from offset 16 x paragraphs; what would pass
  // the end of the 64 KB window is not part of it.
  const size_t start = static_cast<size_t>(paragraphs) * 16;
  // Keeps the unsigned subtraction below from wrapping. For 4,000 paragraphs start is 64,000 and
  // 1,536 bytes fit; 4,096 gives 65,536 and nothing is copied.
  if (start >= destination.size()) return;
  const size_t count = std::min(platform::kFrameBytes, destination.size() - start);
  std::memmove(destination.data() + start, source.data(), count);
}

void ClearFrame(BackBuffer& back_buffer) {
  std::fill(back_buffer.Bytes.begin(), back_buffer.Bytes.begin() + platform::kFrameBytes, 0);
}

void ClearScreen(platform::Machine& machine) {
  std::fill(machine.vga.memory.begin(), machine.vga.memory.begin() + platform::kFrameBytes, 0);
}

void WaitRetrace(platform::Machine& machine) {
  machine.PollRetraceBit(true);
  machine.PollRetraceBit(false);
}

void SetDacColour(platform::Machine& machine, uint8_t index, uint8_t red, uint8_t green,
                  uint8_t blue) {
  // The DAC steps through red, green and blue by itself after the index, so an interrupt handler
  // using these ports midway would misplace the remaining bytes.
  machine.Cli();
  machine.Out8(platform::kDacWriteIndexPort, index);
  machine.Out8(platform::kDacDataPort, red);
  machine.Out8(platform::kDacDataPort, green);
  machine.Out8(platform::kDacDataPort, blue);
  machine.Sti();
}

void GetDacColour(platform::Machine& machine, uint8_t index, uint8_t& red, uint8_t& green,
                  uint8_t& blue) {
  machine.Cli();
  machine.Out8(platform::kDacReadIndexPort, index);
  const uint8_t r = machine.In8(platform::kDacDataPort);
  const uint8_t g = machine.In8(platform::kDacDataPort);
  const uint8_t b = machine.In8(platform::kDacDataPort);
  machine.Sti();
  red = r;
  green = g;
  blue = b;
}

void ReadKeystroke(platform::Machine& machine, uint8_t& character, uint8_t& scan) {
  const platform::Keystroke key = machine.bios.ReadKey();
  character = key.Char;
  scan = key.Scan;
}

// The result is dropped, so callers learn nothing about a key.
void FlushKeyboard(platform::Machine& machine) { (void)machine.dos.FlushAndDirectInput(); }

}  // namespace video
