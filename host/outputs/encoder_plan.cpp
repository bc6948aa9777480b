// Sizing the recorder's encoders to the picture and to the memory there is.
#include "host/outputs/encoder_plan.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace host {

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// The number a file holds (a cgroup's limit or usage); false when the file is not there or
// says "max".
bool ReadNumber(const std::filesystem::path& file, uint64_t& value) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text.empty() || text == "max") return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  value = v;
  return true;
}

// A key's number in a "key value" file (meminfo's kB, memory.stat's bytes).
bool ReadKey(const std::filesystem::path& file, const std::string& key, uint64_t& value) {
  std::ifstream in(file);
  std::string k;
  uint64_t v = 0;
  while (in >> k >> v) {
    if (k == key) {
      value = v;
      return true;
    }
    in.ignore(256, '\n');
  }
  return false;
}

// Where a cgroup hierarchy is mounted: for v2 (memory_v1 false) the cgroup2 mount, for v1
// the one whose options name the memory controller; its root within the hierarchy too.
struct Mount {
  std::filesystem::path Point, Root;
};
bool FindMount(const std::filesystem::path& proc, bool memory_v1, Mount& mount) {
  std::ifstream in(proc / "self" / "mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root point options [optional...] - type source super-options
    std::istringstream fields(line);
    std::string id, parent, dev, root, point, options, word;
    fields >> id >> parent >> dev >> root >> point >> options;
    while (fields >> word && word != "-") {
    }
    std::string type, source, super;
    fields >> type >> source >> super;
    const bool v1_memory = type == "cgroup" && ("," + super + ",").find(",memory,") != std::string::npos;
    if ((memory_v1 && v1_memory) || (!memory_v1 && type == "cgroup2")) {
      mount.Point = point;
      mount.Root = root;
      return true;
    }
  }
  return false;
}

// What the process's memory cgroup (and its ancestors) still allows, or false when there
// is no limit. The cgroup's path comes from /proc/self/cgroup: "0::PATH" (v2) or
// "N:...memory...:PATH" (v1).
bool CgroupRoom(const std::filesystem::path& proc, uint64_t& room) {
  std::ifstream in(proc / "self" / "cgroup");
  std::string line;
  std::string v1_path, v2_path;
  bool has_v1 = false, has_v2 = false;
  while (std::getline(in, line)) {
    const size_t a = line.find(':');
    const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    if (line.substr(0, a) == "0" && controllers.empty()) {
      v2_path = path, has_v2 = true;
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      v1_path = path, has_v1 = true;
    }
  }
  struct Files {
    const char* Limit;
    const char* Usage;
    const char* Cache;  // reclaimable page cache in memory.stat
  };
  bool limited = false;
  auto walk = [&](const std::string& cgroup, bool v1, const Files& files) {
    Mount mount;
    if (!FindMount(proc, v1, mount)) return;
    // The cgroup's directory below the mount point (a container sees its own as the root).
    std::filesystem::path relative = std::filesystem::path(cgroup).lexically_relative(mount.Root);
    if (relative.empty() || *relative.begin() == "..") relative = ".";
    std::filesystem::path dir = (mount.Point / relative).lexically_normal();
    const std::filesystem::path top = mount.Point.lexically_normal();
    for (int depth = 0; depth < 64; ++depth) {
      uint64_t limit = 0, usage = 0, cache = 0;
      // v1 writes "no limit" as a huge number.
      if (ReadNumber(dir / files.Limit, limit) && limit < (uint64_t{1} << 60)) {
        ReadNumber(dir / files.Usage, usage);
        ReadKey(dir / "memory.stat", files.Cache, cache);
        const uint64_t used = usage > cache ? usage - cache : 0;
        const uint64_t left = limit > used ? limit - used : 0;
        room = limited ? std::min(room, left) : left;
        limited = true;
      }
      if (dir == top || dir == dir.parent_path()) break;
      dir = dir.parent_path();
    }
  };
  if (has_v2) walk(v2_path, false, {"memory.max", "memory.current", "inactive_file"});
  if (has_v1) walk(v1_path, true, {"memory.limit_in_bytes", "memory.usage_in_bytes", "total_inactive_file"});
  return limited;
}

}  // namespace

uint64_t EncoderBytes(const FrameSize& size, int threads, int cores) {
  // ffmpeg's choice for x264 is one and a half threads a core.
  const uint64_t t = threads > 0 ? static_cast<uint64_t>(threads)
                                 : static_cast<uint64_t>(std::max(1, cores) * 3 / 2 + 1);
  const uint64_t pixels = static_cast<uint64_t>(size.Width) * static_cast<uint64_t>(size.Height);
  return 64 * kMiB + pixels * (90 + 10 * t);
}

uint64_t MemoryForEncoders(const std::filesystem::path& proc) {
  uint64_t available_kib = 0;
  uint64_t budget = 0;
  if (ReadKey(proc / "meminfo", "MemAvailable:", available_kib)) budget = available_kib * 1024 / 2;
  uint64_t room = 0;
  if (CgroupRoom(proc, room)) {
    const uint64_t share = room / 4 * 3;
    budget = budget ? std::min(budget, share) : share;
  }
  return budget;
}

bool PlanEncoders(const FrameSize& size, int cores, int most, uint64_t budget, EncoderPlan& plan,
                  std::string& error) {
  cores = std::max(cores, 1);
  auto fits = [&](uint64_t bytes) { return budget == 0 || bytes <= budget; };
  for (int n = std::max(1, std::min(cores, most)); n >= 1; --n) {
    const int threads = n > 1 ? std::max(1, cores / n) : 0;
    const uint64_t bytes = static_cast<uint64_t>(n) * EncoderBytes(size, threads, cores);
    if (fits(bytes)) {
      plan = {n, threads, bytes};
      return true;
    }
  }
  // One encoder with as many threads as fit.
  for (int threads = cores; threads >= 1; --threads) {
    const uint64_t bytes = EncoderBytes(size, threads, cores);
    if (fits(bytes)) {
      plan = {1, threads, bytes};
      return true;
    }
  }
  const uint64_t need = EncoderBytes(size, 1, cores);
  char line[256];
  std::snprintf(line, sizeof line,
                "recording at %dx%d needs about %.1f GB of memory for its encoder, and %.1f GB is "
                "free for it; record a smaller --record-size",
                size.Width, size.Height, static_cast<double>(need) / 1e9,
                static_cast<double>(budget) / 1e9);
  error = line;
  return false;
}

int UsableCores() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::max(cores, 1);
}

}  // namespace host
