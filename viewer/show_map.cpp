// The map of a run: the prompt's answer, each scene's start and the exit, from the show's events.
#include "viewer/show_map.h"

#include <variant>

namespace viewer {

namespace {

// The status a show that cannot end is stopped with while it is mapped (not seen by anyone).
constexpr int kMappingStopped = 65;

// Sees only the prompt's answer and the start of each scene.
class MapHost : public platform::Host {
 public:
  MapHost(ShowMap& map, const std::function<bool()>& go_on) : map_(map), go_on_(go_on) {}
  void Pace(platform::Machine& /*machine*/) override {
    if (go_on_ && !go_on_()) throw platform::ProgramExit{kMappingStopped};
  }
  void Happened(uint64_t time, const platform::ShowEvent& event) override {
    // The answer is told and echoed at the one machine time it is given; the show starts
    // just after both, so a jump home does not write the echo again under the terminal's.
    if (std::holds_alternative<platform::PromptAnswered>(event)) map_.Start = time + 1;
    if (const auto* scene = std::get_if<platform::SceneStarted>(&event)) {
      map_.Scenes.emplace_back(scene->Scene, time);
    }
  }

 private:
  ShowMap& map_;
  const std::function<bool()>& go_on_;
};

}  // namespace

ShowMap MapShow(const show::ShowOptions& options, const std::function<bool()>& go_on) {
  ShowMap map;
  MapHost host(map, go_on);
  show::ShowOptions quiet = options;
  quiet.QuietUntil = 0;
  quiet.Pictures = false;  // the scenes' times are all it takes: nothing is drawn
  // A show that cannot end is mapped up to the scene it cannot leave, not for ever.
  quiet.CannotEndStatus = kMappingStopped;
  map.End = show::Show(host, quiet).Run().Time;
  return map;
}

int SceneAt(const ShowMap& map, uint64_t now) {
  int current = -1;
  for (size_t i = 0; i < map.Scenes.size(); ++i) {
    if (map.Scenes[i].second <= now) current = static_cast<int>(i);
  }
  return current;
}

}  // namespace viewer
