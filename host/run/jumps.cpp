// Jumps between scenes: the show's map and the targets.
#include "host/run/jumps.h"

#include <string_view>

#include "host/run/run.h"

namespace host {

namespace {

// Sees only the trace: the prompt's answer and the start of each scene.
class MapHost : public platform::Host {
 public:
  explicit MapHost(ShowMap& map) : map_(map) {}
  void Trace(uint64_t time, std::string_view fields) override {
    constexpr std::string_view kScene = "\"event\":\"scene\",\"scene\":\"";
    // The answer is traced and echoed at the one machine time it is given; the show starts
    // just after both, so a jump home does not write the echo again under the terminal's.
    if (fields.substr(0, 16) == "\"event\":\"prompt\"") map_.Start = time + 1;
    if (fields.substr(0, kScene.size()) != kScene) return;
    const std::string_view rest = fields.substr(kScene.size());
    map_.Scenes.emplace_back(std::string(rest.substr(0, rest.find('"'))), time);
  }

 private:
  ShowMap& map_;
};

}  // namespace

ShowMap MapShow(const show::ShowOptions& options) {
  ShowMap map;
  MapHost host(map);
  show::ShowOptions quiet = options;
  quiet.QuietUntil = 0;
  quiet.Pictures = false;  // the scenes' times are all it takes: nothing is drawn
  // A show that cannot end is mapped up to the scene it cannot leave, not for ever.
  quiet.CannotEndStatus = kExitCannotEnd;
  show::Show(host, quiet).Run();
  return map;
}

std::optional<uint64_t> JumpTarget(const ShowMap& map, uint64_t now, int scenes, bool home) {
  if (home) return map.Start;
  // The scene under way: the last one started at or before now (-1: before the first).
  int current = -1;
  for (size_t i = 0; i < map.Scenes.size(); ++i) {
    if (map.Scenes[i].second <= now) current = static_cast<int>(i);
  }
  const int target = current + scenes;
  if (target >= static_cast<int>(map.Scenes.size())) return std::nullopt;
  if (target < 0) return map.Start;
  return map.Scenes[static_cast<size_t>(target)].second;
}

}  // namespace host
