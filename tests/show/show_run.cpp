// Whole headless shows run inside a test.
#include "tests/show/show_run.h"

#include <cstdio>

namespace showrun {

// Runs a show on a simulated machine and returns its exit status to a test. RunShow lends the host
// the key and the demo; WaitKey hands that key over once, then reports none, with 0 marking it as
// used.
std::optional<platform::Keystroke> ShowHost::WaitKey() {
  if (key_ == 0) return std::nullopt;
  const platform::Keystroke key{static_cast<uint8_t>(key_), platform::ScanCodeFor(static_cast<uint8_t>(key_))};
  key_ = 0;
  return key;
}

int RunShow(const ShowOptions& options, ShowHost& host) {
  platform::MachineOptions machine_options;
  machine_options.SoundPort = options.Sound ? 0x240 : 0;
  machine_options.FramesPerSecond = options.FramesPerSecond;
  machine_options.BootTicks = options.Seed;
  platform::Machine machine(host, machine_options);
  machine.dos.SetDataDirectory(options.Data);
  show::Demo demo(machine);
  host.key_ = options.Speed;
  host.demo_ = &demo;
  int status = 0;
  try {
    status = show::RunDemo(demo);
  } catch (const platform::ProgramExit& exit) {
    status = exit.Status;
  }
  machine.RenderAudio();
  // Cleared while demo is still alive, so the host keeps no pointer to a dead local.
  host.demo_ = nullptr;
  return status;
}

std::string Checksum::Hex() const {
  // Sixteen hex digits plus the terminator.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(Value));
  return text;
}

}  // namespace showrun
