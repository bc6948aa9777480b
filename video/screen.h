// Screen, back buffer and palette ports: display memory and the back buffer as 64 KB
// areas, whole-frame copies and clears, the retrace wait, one DAC entry written or read
// through its ports, the video BIOS mode set and the two keyboard calls. The rest of the
// video parts build on these: palette.h (ramps and fades), pixels.h (pixel primitives),
// lightmap.h (the two light-spot textures) and pcx.h (the picture loader).
#pragma once

#include <cstdint>

#include "platform/machine.h"

namespace video {

using platform::Area;

// The frame being composed: bytes 0..63,999 the frame, 64,000..65,534 the off-screen
// margin, which ClearFrame never touches (the last byte of the area is outside the
// 65,535-byte block and never used).
struct BackBuffer {
  Area Bytes{};
};

void SetVideoMode(platform::Machine& machine, uint8_t mode);
// Copies bytes 0..63,999 of source to destination, landing at byte 16 x paragraphs of the
// destination; what would fall past byte 65,535 is dropped. A copy into display memory is
// a present: the emulated PC spends its frame time first.
void CopyFrame(platform::Machine& machine, const Area& source, Area& destination,
               uint16_t paragraphs = 0);
void ClearFrame(BackBuffer& back_buffer);
void ClearScreen(platform::Machine& machine);
void WaitRetrace(platform::Machine& machine);
void SetDacColour(platform::Machine& machine, uint8_t index, uint8_t red, uint8_t green,
                  uint8_t blue);
void GetDacColour(platform::Machine& machine, uint8_t index, uint8_t& red, uint8_t& green,
                  uint8_t& blue);
void ReadKeystroke(platform::Machine& machine, uint8_t& character, uint8_t& scan);
void FlushKeyboard(platform::Machine& machine);

}  // namespace video
