// How many encoders a recording runs at once, and with how many threads each: sized to the
// recording's picture and to the memory this process may use (the machine's available
// memory and the limit of its control group), leaving room for the rest of the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/outputs/frame_scaling.h"

namespace host {

// What one x264 encoder of the recording keeps at most, with threads threads (0: ffmpeg's
// choice for cores cores), with the replay that feeds it. Measured on the show at
// 1600x1200 and 3840x2880 with 1 to 22 threads, and rounded up: about 64 MB and
// 90 + 10 x threads bytes a pixel.
uint64_t EncoderBytes(const FrameSize& size, int threads, int cores);

// The memory the recorder's encoders may take: half of what the machine has available,
// and no more than three quarters of what the process's control group (cgroup v2
// memory.max, v1 memory.limit_in_bytes, the lowest on the way up) has left once its
// reclaimable page cache is counted free. proc is where the process's files are read
// (meminfo, self/cgroup, self/mountinfo, which names where the cgroups are); 0 when nothing
// can be read.
uint64_t MemoryForEncoders(const std::filesystem::path& proc = "/proc");

struct EncoderPlan {
  int Stretches = 1;          // encoders at once
  int ThreadsPerEncoder = 0;  // 0: ffmpeg's choice
  uint64_t Bytes = 0;         // what they keep together, estimated
};

// Up to most encoders, one a core, each with cores / encoders threads (one encoder alone:
// ffmpeg's choice), as long as they fit in budget; fewer (down to one, with fewer threads)
// when not. False when not even one encoder of one thread fits, with the one line in error.
// budget 0: unknown, no limit.
bool PlanEncoders(const FrameSize& size, int cores, int most, uint64_t budget, EncoderPlan& plan,
                  std::string& error);

// The cores this process may run on.
int UsableCores();

}  // namespace host
