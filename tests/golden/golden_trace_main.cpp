// Writes the golden traces: `golden_trace DIR` rewrites DIR/NAME.txt for every stored run
// (scripts/golden-update), `golden_trace DIR NAME` only that one.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/golden/golden_trace.h"

// Runs the selected configurations in turn and stops at the first failed write, leaving earlier
// files rewritten; status 1 means a failed write, 2 bad arguments or an unknown name.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: golden_trace DIR [NAME]\n");
    return 2;
  }
  const std::string dir = argv[1];
  bool found = false;
  for (const golden::Configuration& c : golden::Configurations()) {
    // The argc test comes first because argv[2] is null when only DIR is given.
    if (argc == 3 && c.Name != argv[2]) continue;
    found = true;
    const std::string path = dir + "/" + std::string(c.Name) + ".txt";
    const std::string trace = golden::Trace(c);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << trace;
    // Closing flushes the buffer, so the check below catches late write errors as well as a failed
    // open.
    out.close();
    if (!out) {
      std::fprintf(stderr, "golden_trace: cannot write %s\n", path.c_str());
      return 1;
    }
    std::fprintf(stderr, "golden_trace: wrote %s\n", path.c_str());
  }
  if (!found) {
    std::fprintf(stderr, "golden_trace: no stored run is named %s\n", argv[2]);
    return 2;
  }
  return 0;
}
