// The viewer's rules, one object for every host (the window and the web page): what each
// of the viewer's keys does, where a seek or a jump lands, and what the on-screen display
// says. It takes keys, wall time and machine time, and answers what to do; the host only
// carries the answers out (pausing its clock, stepping it, replaying the show to a machine
// time, drawing the display). No SDL, no browser: it is tested on a clock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "show/show.h"
#include "viewer/show_map.h"

namespace viewer {

// The viewer's keys, as every host names them to it.
enum class Key {
  PlayPause,  // Space, Pause, a tap
  Back,       // Left: 5 s back; paused, one refresh back
  On,         // Right: 5 s on; paused, one refresh on
  BackLong,   // Down: 60 s back
  OnLong,     // Up: 60 s on
  NextScene,  // Page Down
  ThisScene,  // Page Up: this scene's start; again within a second, the scene before
  Home,       // the start of the show (just after the prompt's answer)
  Scene,      // 1..6: the start of that scene
  Help,       // F1, H: the key help over the picture, and away again
};

constexpr double kShortSeekSeconds = 5;
constexpr double kLongSeekSeconds = 60;
constexpr double kDisplaySeconds = 2;      // the display stays this long after a key
constexpr double kPageUpAgainSeconds = 1;  // Page Up again within this: the scene before

// What the host is to do for one key.
enum class Action { Nothing, Pause, Resume, Step, Seek, Help };

struct Answer {
  Action What = Action::Nothing;
  uint64_t At = 0;  // Seek: where the run goes (see TakeSeek)
};

// The on-screen display at one moment: what the host draws over the picture.
struct Overlay {
  bool Shown = false;    // the lines and the bar
  bool Paused = false;   // the pause sign
  bool Help = false;     // the key help
  std::string Scene;     // "3/6 parade"; empty before the first scene
  std::string Place;     // the music's place, "position 4:row 12"
  std::string Time;      // "0:12.3 / 0:41.9" (from the show's start)
  std::string Note;      // what the last key did, "+5 s"
  double Done = 0;       // the share of the show before the machine time shown, 0..1
  std::vector<double> Marks;  // each scene's start as a share of the show
};

// Every key of the window and the page and what it does, for the help, --help and the page.
std::vector<std::pair<std::string, std::string>> KeyHelp();

// "m:ss.s" for a number of seconds.
std::string Clock(double seconds);

class Viewer {
 public:
  // mapper makes the map of the run when a seek first needs it and none was given.
  explicit Viewer(std::function<ShowMap()> mapper = {}) : mapper_(std::move(mapper)) {}

  void SetMap(ShowMap map) { map_ = std::move(map); }
  const ShowMap* Map() const { return map_ ? &*map_ : nullptr; }
  // The map, made now if there is none yet.
  const ShowMap& NeedMap();

  // A key at wall time now (seconds), the machine time heard now being heard and the
  // refresh on screen shown (its machine time); scene is 1..6 for Key::Scene. A seek is
  // only noted (see TakeSeek): the answer says where it goes.
  Answer Press(Key key, double now, uint64_t heard, uint64_t shown, int scene = 0);

  // A seek to a share (0..1) of the show, from its start to its end (the page's seek bar).
  Answer SeekShare(double share, double now);

  // The one target of every seek pressed since the last call, if any: quick presses queue
  // one target, each pressed from where the one before goes. The host replays the run
  // there and holds it if paused.
  std::optional<uint64_t> TakeSeek();

  bool Paused() const { return paused_; }
  // The host's clock was paused or resumed otherwise (the page's own button).
  void SetPaused(bool paused, double now);
  bool HelpShown() const { return help_; }

  // What the display shows at wall time now, machine time heard, the music at where.
  Overlay Show(double now, uint64_t heard, const show::Whereabouts& where) const;

 private:
  // The machine time seeks count from: where the last one went until it is heard.
  uint64_t Base(uint64_t heard) const;
  // A machine time kept inside the show and put on a refresh's start.
  uint64_t Bound(double target) const;
  Answer SeekTo(uint64_t target, std::string note, double now);

  std::function<ShowMap()> mapper_;
  std::optional<ShowMap> map_;
  bool paused_ = false;
  bool help_ = false;
  std::optional<uint64_t> pending_;  // the target not yet taken
  uint64_t landed_ = 0;              // where the last seek went
  std::optional<double> last_page_up_;
  double shown_until_ = -1;          // the display after a key, until then
  std::string note_;
};

}  // namespace viewer
