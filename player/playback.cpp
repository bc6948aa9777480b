// Playback control: preparation, start and stop of the music on the timer interrupt, and
// the timer programming that the tempo command shares.
#include "player/playback.h"

#include "player/card.h"
#include "player/module.h"

namespace player {

// Must run before StartPlayback installs its handler: the vector remembered at the end would
// otherwise be the player's own, and both the clock chaining and StopPlayback would lead back to
// it.
void PrepareSong(Player& player) {
  Card& card = player.Card;
  Song& song = player.Song;
  FillFrequencyTable(player.FrequencyTable);
  song.OrderList.fill(0);
  for (ChannelState& channel : player.Channels) {
    channel.Volume = 64;
    channel.Period = 0;
    channel.TargetPeriod = 0;
    channel.Sample = 0;
    channel.Pan = 7;
    channel.Note = 0;
  }
  for (SampleHeader& sample : song.Samples) sample = SampleHeader{};
  for (auto& block : song.Patterns) block.reset();
  player.Loaded = false;
  for (uint8_t v = 1; v <= 14; ++v) SetVoiceVolume(card, v, 0);
  for (uint8_t v = 1; v <= 14; ++v) StopVoice(card, v);
  player.SongPosition = 0;
  player.PatternRow = 0;
  player.NextPosition = 0;
  player.NextRow = 0;
  player.TickCounter = 0;
  for (uint32_t a = 0; a < 32; ++a) PokeDram(card, a, 0);
  player.Loader.UploadAddress = kFirstUploadAddress;
  player.Loader.BankBase = 0;
  player.SavedTimerVector = card.Machine.dos.GetVector(platform::kTimerVector);
}

void StartPlayback(Player& player) {
  for (ChannelState& channel : player.Channels) {
    const uint8_t retrigger = channel.RetriggerCounter;  // the one field left as it is
    channel = ChannelState{};
    channel.Volume = 0;
    channel.Period = 428;
    channel.TargetPeriod = 428;
    channel.Pan = 7;
    channel.Effect = kNoEffect;
    channel.RetriggerCounter = retrigger;
  }
  player.Speed = 6;
  player.Tempo = 125;
  const uint8_t s = player.PanSeparation;
  // The separation must be 0..7 for both sides to stay in the pan range. With 4, channels 0, 3, 4
  // and 7 get pan 3 and channels 1, 2, 5 and 6 get 11.
  const uint8_t left = static_cast<uint8_t>(7 - s), right = static_cast<uint8_t>(7 + s);
  const uint8_t pans[4] = {left, right, right, left};
  for (int i = 0; i < kMaxChannels; ++i) player.Channels[i].Pan = pans[i % 4];

  if (!player.Loaded) {
    // Nothing to play: the clock still runs through 128 empty positions of 64 rows at
    // speed 6, touching no voice, so whatever follows the music keeps its time.
    player.Song.SongLength = 128;
    player.Song.ChannelCount = 0;
  }

  player.JumpPending = false;
  // Counting from 0, the third tick passes 65,536 (3 x 23,863 = 71,589), hands that interrupt to
  // the system clock and carries 6,053 over.
  player.ClockAccumulator = 0;
  player.SongPosition = 0;
  player.PatternRow = 0;
  player.NextPosition = 0;
  player.NextRow = 0;
  player.TickCounter = 0;

  platform::Machine& machine = player.Card.Machine;
  // No tick may come between the new vector and TimerDivisor, which the handler adds to the clock
  // accumulator.
  machine.Cli();
  machine.dos.SetVector(platform::kTimerVector, platform::Vector{&TimerHandlerEntry, &player});
  player.TimerDivisor = kPlayerDivisor;
  platform::ProgramTimer(machine, kPlayerDivisor);
  machine.Sti();
}

void StopPlayback(Player& player) {
  player.TimerDivisor = kSlowDivisor;
  platform::ProgramTimer(player.Card.Machine, kSlowDivisor);
  player.Card.Machine.dos.SetVector(platform::kTimerVector, player.SavedTimerVector);
  // Channel i plays on voice i + 1, so these are the voices of the music's 8 channels.
  for (uint8_t v = 1; v <= 8; ++v) StopVoice(player.Card, v);
}

// PrepareSong has to come before LoadModule: it wipes the song and sets the UploadAddress from
// which the samples are placed.
bool LoadSong(Player& player, std::string_view name, bool announce) {
  DetectCard(player.Card);
  InitCard(player.Card);
  PrepareSong(player);
  LoadModule(player, name, announce);
  return player.Loaded;
}

void StartSong(Player& player) {
  player.MasterVolume = 15;
  StartPlayback(player);
}

// Playback stops first, so that no music tick reads a pattern block while FreeSong releases it.
void EndSong(Player& player) {
  StopPlayback(player);
  FreeSong(player);
  SilenceVoices(player.Card);
}

}  // namespace player
