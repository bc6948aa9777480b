// The tick and row engine: the timer handler with its chaining to the saved system clock
// handler, the music tick that counts ticks, rows and positions, and the note pass.
#include "player/engine.h"

#include <algorithm>

#include "player/card.h"
#include "player/effects.h"
#include "player/player.h"

namespace player {

uint16_t LimitPeriod(int period) {
  return static_cast<uint16_t>(std::clamp<int>(period, kMinPeriod, kMaxPeriod));
}

uint16_t PeriodFrequency(const Player& player, uint16_t period) {
  // Every period reaching here is a limited one or a table entry; the clamp only keeps the
  // lookup inside the table.
  const uint16_t index = std::clamp<uint16_t>(period, kFirstFrequencyPeriod, kLastFrequencyPeriod);
  return player.FrequencyTable[index];
}

uint16_t CardVolume(const Player& player, uint8_t volume) {
  const uint8_t level = std::min<uint8_t>(volume, 64);
  return static_cast<uint16_t>(uint32_t{player.MasterVolume} * VolumeTable[level]);
}

void TimerHandler(Player& player) {
  platform::Machine& machine = player.Card.Machine;
  // The interrupt controller holds further timer interrupts back until the end of
  // interrupt below, so the tick cannot nest into itself.
  machine.Sti();
  MusicTick(player);
  const uint16_t old = player.ClockAccumulator;
  player.ClockAccumulator = static_cast<uint16_t>(old + player.TimerDivisor);
  if (player.ClockAccumulator < old) {
    // A whole 65,536 input cycles have passed: the system clock's turn. Its handler
    // acknowledges the interrupt controller itself.
    machine.Cli();
    machine.CallAsInterrupt(player.SavedTimerVector);
  } else {
    machine.Out8(platform::kPicCommandPort, platform::kEndOfInterrupt);
  }
}

void TimerHandlerEntry(void* context) {
  TimerHandler(*static_cast<Player*>(context));
}

void MusicTick(Player& player) {
  const int song_length = player.Song.SongLength;
  if (int{player.SongPosition} > song_length - 1) player.NextPosition = 0;
  player.SongPosition = player.NextPosition;
  player.PatternRow = player.NextRow;

  if (player.TickCounter >= player.Speed && player.Speed > 0) {
    player.TickCounter = 0;
    if (!player.JumpPending) player.PatternRow = static_cast<uint8_t>(player.PatternRow + 1);
    if (player.PatternRow > 63) {
      player.SongPosition = static_cast<uint8_t>(player.SongPosition + 1);
      player.PatternRow = 0;
      if (int{player.SongPosition} > song_length - 1) {
        player.NextPosition = 0;
        player.SongPosition = 0;
      }
    }
  }
  player.NextPosition = player.SongPosition;
  player.NextRow = player.PatternRow;

  if (player.Speed == 0) return;
  player.TickCounter = static_cast<uint8_t>(player.TickCounter + 1);
  if (player.TickCounter == 1) {
    NotePass(player);
    RowEffectPass(player);
  }
  TickEffectPass(player);
  if (player.TickCounter == 1 && player.RowStarted) player.RowStarted(player.RowStartedContext);
}

namespace {

// The sample a cell names, or 0 when it names none or one the song does not have.
uint8_t CellSample(const Song& song, const PatternCell& cell) {
  return cell.Sample <= song.SampleCount ? cell.Sample : 0;
}

void StartNote(Player& player, int channel, const SampleHeader& sample, uint32_t start_offset,
               uint16_t frequency, uint16_t volume) {
  Card& card = player.Card;
  const uint8_t voice = static_cast<uint8_t>(channel + 1);
  const uint32_t a = sample.CardAddress;
  SetVoicePan(card, voice, player.Channels[channel].Pan);
  if (sample.Looped()) {
    StartVoice(card, voice, kVoiceLoop, a + start_offset, a + sample.LoopStart, a + sample.LoopEnd,
               frequency, volume);
  } else {
    StartVoice(card, voice, kVoiceOnce, a + start_offset, a + start_offset, a + sample.Length,
               frequency, volume);
  }
}

void NoteOnChannel(Player& player, int i, const PatternCell& cell) {
  Song& song = player.Song;
  ChannelState& channel = player.Channels[i];
  Card& card = player.Card;
  const uint8_t voice = static_cast<uint8_t>(i + 1);

  // An arpeggio in the previous row leaves the voice on one of its steps: back to the note.
  if (channel.Effect == 0) {
    const uint16_t period = channel.Note == 0
                                ? channel.Period
                                : NotePeriod(song.Samples[channel.Sample].Finetune, channel.Note);
    SetVoiceFrequency(card, voice, PeriodFrequency(player, period));
  }
  channel.NoteStarted = false;

  const uint8_t cell_sample = CellSample(song, cell);
  if (cell.Period == 0 && cell_sample == 0) return;

  NoteSetup note;
  note.Volume = channel.Volume;
  uint16_t period = channel.Period;
  uint8_t note_number = channel.Note;
  uint16_t frequency = PeriodFrequency(player, channel.Period);
  note.Decision = StartDecision::UpdateVolume;
  channel.EffectDelay = 0;
  channel.RetriggerCounter = 0;

  const uint8_t s = cell_sample != 0 ? cell_sample : channel.Sample;
  const SampleHeader& sample = song.Samples[s];

  if (cell.Effect == 3 || cell.Effect == 5) {
    // Tone portamento: the note only sets the goal; the voice keeps its period.
    if (cell.Note != 0) {
      note_number = cell.Note;
      channel.TargetPeriod = LimitPeriod(NotePeriod(sample.Finetune, note_number));
    }
  } else if (cell.Period != 0) {
    period = LimitPeriod(cell.Note != 0 ? NotePeriod(sample.Finetune, cell.Note) : cell.Period);
    if (cell.Note != 0) note_number = cell.Note;
    channel.TargetPeriod = period;
    channel.Period = period;
    frequency = PeriodFrequency(player, period);
    note.Decision = StartDecision::Start;
  }

  if (cell_sample != 0) {
    note.Volume = std::min<uint8_t>(song.Samples[cell_sample].Volume, 64);
    if (cell_sample != channel.Sample) note.Decision = StartDecision::Start;
  }
  // Past the two zero bytes in front of the data; an empty sample starts at its address.
  note.StartOffset = sample.Length > 0 ? 2 : 0;

  channel.SkipRowEffects = false;
  NotePassHook(player, i, cell.Effect, cell.Parameter, note);

  channel.Volume = note.Volume;
  channel.Note = note_number;
  if ((channel.Waveform & 0x04) == 0) channel.VibratoPosition = 0;
  channel.Sample = s;

  const uint16_t card_volume = CardVolume(player, note.Volume);
  switch (note.Decision) {
    case StartDecision::Start:
      channel.NoteStarted = true;
      StartNote(player, i, sample, note.StartOffset, frequency, card_volume);
      break;
    case StartDecision::UpdateVolume:
      SetVoiceVolume(card, voice, card_volume);
      break;
    case StartDecision::LeaveAlone:
      break;
  }
}

}  // namespace

void NotePass(Player& player) {
  const Song& song = player.Song;
  const PatternBlock* block =
      song.Patterns[song.OrderList[player.SongPosition] % kMaxPatterns].get();
  if (block == nullptr) return;  // no song: nothing to read
  const int row = player.PatternRow & 63;
  for (int i = 0; i < song.ChannelCount && i < kMaxChannels; ++i) {
    NoteOnChannel(player, i, block->At(row, i));
  }
}

}  // namespace player
