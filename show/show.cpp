// One run of the show: the machine, the demo, the exit, the last of the sound.
#include "show/show.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "show/demo.h"

namespace show {

namespace {

// The first audio frame heard after a quiet stretch up to machine time quiet_until.
uint64_t FirstHeardFrame(uint64_t quiet_until) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(quiet_until) * platform::kAudioRate /
                               platform::kPitHz);
}

}  // namespace

// Stands between the machine and the host: holds everything back while the run is quiet,
// and answers the key waits from the keys to replay before it asks the host.
class Show::Gate : public platform::Host {
 public:
  Gate(platform::Host& host, Show& show) : host_(host), show_(show) {}

  void Begin(const platform::Machine* machine, Demo* demo, const ShowOptions& options) {
    machine_ = machine;
    demo_ = demo;
    quiet_until_ = options.QuietUntil;
    quiet_ = quiet_until_ > 0;
    pictures_ = options.Pictures;
    quiet_pace_ = options.QuietPace;
    // A quiet stretch draws nothing that nothing after it needs.
    demo_->Frames.Configure(host_, options.DrawWorkers, quiet_ || !pictures_);
    held_mode_.reset();
    replay_ = options.Keys;
    next_key_ = 0;
    given_.clear();
    given_times_.clear();
    typed_replay_ = options.Typed;
    next_typed_ = 0;
    typed_.clear();
  }

  // Ahead on the same machine: quiet from now to machine time at.
  // False if at is not later than now.
  bool SkipTo(uint64_t at) {
    if (at <= Now()) return false;
    quiet_until_ = at;
    quiet_ = true;
    return true;
  }
  // A replay starts: the console text given so far is on the host's screen already.
  void Replaying() { console_until_ = console_last_; }

  // The keys typed before machine time t, in order.
  std::vector<TypedKey> TypedBefore(uint64_t t) const {
    std::vector<TypedKey> keys;
    for (const TypedKey& key : typed_) {
      if (key.At < t) keys.push_back(key);
    }
    return keys;
  }
  const std::vector<TypedKey>& Typed() const { return typed_; }

  // The keys given before machine time t, in order.
  std::vector<platform::Keystroke> GivenBefore(uint64_t t) const {
    std::vector<platform::Keystroke> keys;
    for (size_t k = 0; k < given_.size() && given_times_[k] < t; ++k) keys.push_back(given_[k]);
    return keys;
  }
  const std::vector<platform::Keystroke>& Given() const { return given_; }

  void ConsoleText(std::string_view utf8) override {
    if (Open(Now()) && Unwritten()) host_.ConsoleText(utf8);
  }
  void ConsoleClear() override {
    if (Open(Now()) && Unwritten()) host_.ConsoleClear();
  }
  void VideoMode(uint64_t time, uint8_t mode) override {
    demo_->Frames.ModeSet(mode);
    if (Open(time)) {
      host_.VideoMode(time, mode);
    } else {
      held_mode_ = std::make_pair(time, mode);  // the host gets the mode in force at the end
    }
  }
  void DisplayRefresh(const platform::Refresh& machine_refresh) override {
    if (!Open(machine_refresh.Time)) return;
    platform::Refresh refresh = machine_refresh;
    refresh.Where = show_.LiveWhere();
    if (!pictures_) {
      platform::Refresh bare = refresh;
      bare.Pixels = nullptr;
      host_.DisplayRefresh(bare);
    } else if (demo_->Frames.Deferred()) {
      demo_->Frames.Refresh(refresh, refresh.Where);
    } else {
      const std::shared_ptr<const void> work = host_.PrepareRefresh(refresh);
      platform::Refresh prepared = refresh;
      prepared.Work = work.get();
      host_.DisplayRefresh(prepared);
    }
  }
  void Audio(uint64_t first_frame, const int16_t* lr, size_t frames) override {
    if (quiet_until_ == 0) {
      demo_->Frames.Audio(first_frame, lr, frames);
      return;
    }
    // The frames from the end of the quiet stretch on, when this block reaches it. The sound
    // is rendered late, so a block that comes after something else ended the quiet stretch
    // may still begin before its end: those frames stay held back too.
    const uint64_t open_frame = FirstHeardFrame(quiet_until_);
    if (first_frame + frames <= open_frame) return;
    const size_t skip =
        first_frame < open_frame ? static_cast<size_t>(open_frame - first_frame) : 0;
    if (Open(quiet_until_)) demo_->Frames.Audio(first_frame + skip, lr + 2 * skip, frames - skip);
  }
  // The same for a block still to mix (the frames held back are mixed and dropped).
  void AudioToMix(uint64_t first_frame, const platform::MixJob& job) override {
    size_t skip = 0;
    if (quiet_until_ != 0) {
      const uint64_t open_frame = FirstHeardFrame(quiet_until_);
      if (first_frame + job.Frames <= open_frame) return;
      if (first_frame < open_frame) skip = static_cast<size_t>(open_frame - first_frame);
      if (!Open(quiet_until_)) return;
    }
    demo_->Frames.AudioToMix(first_frame, job, skip);
  }
  void SoundMemoryChanging() override { demo_->Frames.SoundMemoryChanging(); }
  void Pace(platform::Machine& machine) override {
    show_.WatchMusic();
    // The keys of the run replayed, at the boundary the host typed them at.
    while (next_typed_ < typed_replay_.size() && typed_replay_[next_typed_].At <= machine.Now()) {
      machine.keyboard.Type(typed_replay_[next_typed_].Key);
      typed_.push_back(typed_replay_[next_typed_++]);
    }
    if (!Open(machine.Now())) {
      if (quiet_pace_) quiet_pace_();
      return;
    }
    const size_t before = machine.keyboard.Typed().size();
    host_.Pace(machine);
    const std::vector<platform::Keystroke>& typed = machine.keyboard.Typed();
    for (size_t k = before; k < typed.size(); ++k) typed_.push_back(TypedKey{machine.Now(), typed[k]});
  }
  std::optional<platform::Keystroke> WaitKey() override {
    std::optional<platform::Keystroke> key;
    if (next_key_ < replay_.size()) {
      key = replay_[next_key_++];
    } else {
      key = host_.WaitKey();
    }
    if (key) {
      given_.push_back(*key);
      given_times_.push_back(Now());
    }
    return key;
  }
  void Notice(std::string_view line) override {
    if (Open(Now())) host_.Notice(line);
  }
  void Happened(uint64_t time, const platform::ShowEvent& event) override {
    if (Open(time)) host_.Happened(time, event);
  }

 private:
  uint64_t Now() const { return machine_ ? machine_->Now() : 0; }

  // Console text at machine time now is new to the host: not written before a replay.
  bool Unwritten() {
    const uint64_t now = Now();
    if (console_until_ && now <= *console_until_) return false;
    console_last_ = std::max(console_last_, now);
    return true;
  }

  // True when the host may see what happens at machine time t; the first such call ends
  // the quiet stretch and hands the host the mode held back.
  bool Open(uint64_t t) {
    if (!quiet_) return true;
    if (t < quiet_until_) return false;
    quiet_ = false;
    if (pictures_) demo_->Frames.EndSkip();
    if (held_mode_) host_.VideoMode(held_mode_->first, held_mode_->second);
    held_mode_.reset();
    return true;
  }

  platform::Host& host_;
  Show& show_;
  const platform::Machine* machine_ = nullptr;
  Demo* demo_ = nullptr;
  bool pictures_ = true;
  std::function<void()> quiet_pace_;
  uint64_t quiet_until_ = 0;
  bool quiet_ = false;
  std::optional<std::pair<uint64_t, uint8_t>> held_mode_;
  std::vector<platform::Keystroke> replay_;
  size_t next_key_ = 0;
  std::vector<platform::Keystroke> given_;
  std::vector<uint64_t> given_times_;
  std::vector<TypedKey> typed_replay_;
  size_t next_typed_ = 0;
  std::vector<TypedKey> typed_;
  uint64_t console_last_ = 0;             // the latest machine time of text the host got
  std::optional<uint64_t> console_until_;  // in a replay: text up to then is written already
};

Show::Show(platform::Host& host, ShowOptions options)
    : gate_(std::make_unique<Gate>(host, *this)), options_(std::move(options)) {}

Show::~Show() {
  demo_.reset();  // the demo holds references into the machine
  machine_.reset();
}

ShowEnd Show::Run() {
  for (;;) {
    demo_.reset();
    machine_ = std::make_unique<platform::Machine>(*gate_, options_.Machine);
    machine_->dos.SetDataDirectory(options_.DataDirectory);
    demo_ = std::make_unique<Demo>(*machine_);
    demo_->Player.RowStarted = &Show::RowStarted;
    demo_->Player.RowStartedContext = this;
    watch_ = MusicWatch{};
    gate_->Begin(machine_.get(), demo_.get(), options_);
    // The sound a quiet stretch drops is not mixed (the voices still advance over it).
    if (options_.QuietUntil > 0) machine_->UnheardBefore(FirstHeardFrame(options_.QuietUntil));
    machine_->HeardAtAll(options_.Sound);
    ShowEnd end;
    try {
      end.Status = RunDemo(*demo_);
    } catch (const platform::ProgramExit& exit) {
      end.Status = exit.Status;
      end.By = exit.By;
    } catch (const Restart& restart) {
      options_.QuietUntil = restart.At;
      options_.Keys = gate_->GivenBefore(restart.At);
      options_.Typed = gate_->TypedBefore(restart.At);
      gate_->Replaying();
      continue;
    }
    // The refreshes drawn apart and not handed over yet.
    try {
      demo_->Frames.Flush();
    } catch (const platform::ProgramExit& exit) {
      if (end.Status == 0) end.Status = exit.Status;
    }
    // The sound up to the exit (held until mixed when it is mixed apart); a host that ends
    // the run here keeps the status it gives.
    try {
      machine_->RenderAudio();
      demo_->Frames.Flush();
    } catch (const platform::ProgramExit& exit) {
      if (end.Status == 0) end.Status = exit.Status;
      if (exit.By == platform::StoppedBy::Viewer) end.By = exit.By;
    }
    machine_->Tell(platform::Exited{end.Status, end.By});
    end.Time = machine_->Now();
    end.AudioFrames = machine_->AudioFramesOut();
    if (options_.CannotEndStatus != 0 && end.Status == options_.CannotEndStatus) {
      end.CannotEnd = watch_.CannotEnd();
    }
    return end;
  }
}

Whereabouts Show::Where() const {
  if (demo_ && demo_->Frames.Delivering()) return *demo_->Frames.Delivering();
  return LiveWhere();
}

Whereabouts Show::LiveWhere() const {
  if (!demo_) return {};
  return Whereabouts{demo_->SceneName, demo_->Player.SongPosition, demo_->Player.PatternRow};
}

const std::vector<platform::Keystroke>& Show::KeysGiven() const {
  return gate_->Given();
}

const std::vector<TypedKey>& Show::KeysTyped() const {
  return gate_->Typed();
}

void Show::SkipTo(uint64_t at) {
  if (gate_->SkipTo(at) && machine_) machine_->UnheardBefore(FirstHeardFrame(at));
}

void Show::RowStarted(void* context) {
  Show& show = *static_cast<Show*>(context);
  const player::Player& p = show.demo_->Player;
  show.watch_.RowStarted(show.demo_->SceneName, p.SongPosition, p.PatternRow);
  if (show.options_.RowStarted) show.options_.RowStarted(show.machine_->Now(), p.SongPosition, p.PatternRow);
}

void Show::WatchMusic() {
  if (!demo_) return;
  const player::Player& p = demo_->Player;
  if (p.Speed == 0) watch_.Halted(demo_->SceneName, p.SongPosition, p.PatternRow);
  if (options_.CannotEndStatus != 0 && !watch_.CannotEnd().empty()) {
    throw platform::ProgramExit{options_.CannotEndStatus};
  }
}

}  // namespace show
