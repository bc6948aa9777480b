// The effect commands, one small procedure each behind three dispatch tables (note hook,
// row tick, later ticks) and the tables of the extended sub-commands.
#include "player/effects.h"

#include <algorithm>

#include "player/card.h"
#include "player/playback.h"
#include "player/player.h"

namespace player {
namespace {

// Carries out a song's effect commands in three passes, each dispatching on the effect digit
// through a 16-entry table. The note hook runs before a note is started and can change its volume,
// offset or whether it starts at all. The row pass then applies what happens at once and records
// effect and parameter in the channel; the tick pass repeats the recorded command until the next
// row replaces it. The channel state is the only link between the passes, and audible changes go
// out through the card's voice calls.
uint8_t High(uint8_t p) {
  return static_cast<uint8_t>(p >> 4);
}
uint8_t Low(uint8_t p) {
  return static_cast<uint8_t>(p & 0x0F);
}
// Channel 0 plays on card voice 1, channel 1 on voice 2, and so on; voice 0 is not used here.
uint8_t Voice(int i) {
  return static_cast<uint8_t>(i + 1);
}

const SampleHeader& ChannelSample(const Player& player, const ChannelState& channel) {
  return player.Song.Samples[channel.Sample];
}

// Leaves the command where TickEffectPass finds it. The value may differ from the pattern's
// parameter, as when a remembered speed or a limited volume is stored.
void Record(ChannelState& channel, uint8_t effect, uint8_t value) {
  channel.Effect = effect;
  channel.Parameter = value;
}

// Takes the period as an argument instead of reading the channel, so vibrato can sound a shifted
// period without storing it.
void SetPeriodFrequency(Player& player, int i, uint16_t period) {
  SetVoiceFrequency(player.Card, Voice(i), PeriodFrequency(player, period));
}

// Sends the stored volume, so callers must update the channel's Volume first.
void SetChannelVolume(Player& player, int i) {
  SetVoiceVolume(player.Card, Voice(i), CardVolume(player, player.Channels[i].Volume));
}

// ---------------------------------------------------------------------------------------
// The note pass hook.

using HookCommand = void (*)(Player&, int i, uint8_t p, NoteSetup& note);

void HookNothing(Player&, int, uint8_t, NoteSetup&) {}

void HookSampleOffset(Player& player, int i, uint8_t p, NoteSetup& note) {
  ChannelState& channel = player.Channels[i];
  // The parameter counts blocks of 256 bytes: 0x10 starts the note 4096 bytes into the sample.
  note.StartOffset = uint32_t{p} * 256;
  Record(channel, 0x9, p);
  // The offset is already part of the note's start, so the row pass must not move the voice again.
  // Since that pass skips the channel, the effect is recorded here.
  channel.SkipRowEffects = true;
}

void HookSetVolume(Player&, int, uint8_t p, NoteSetup& note) {
  note.Volume = std::min<uint8_t>(p, 64);
}

void HookExtended(Player& player, int i, uint8_t p, NoteSetup& note) {
  ChannelState& channel = player.Channels[i];
  const uint8_t y = Low(p);
  switch (High(p)) {
    case 0x4:
      Record(channel, 0xE, p);
      channel.Waveform = y;
      break;
    case 0xC:
      // A cut at count 0 silences the voice before the row begins and asks for a volume update
      // only. Other counts are left to TickNoteCut.
      if (y == 0) {
        note.Decision = StartDecision::UpdateVolume;
        StopVoice(player.Card, Voice(i));
      }
      break;
    case 0xD:
      // With a nonzero delay the note is held back here and started later by TickNoteDelay; ED0
      // starts it normally.
      note.Decision = y != 0 ? StartDecision::LeaveAlone : StartDecision::Start;
      break;
    default:
      break;
  }
}

constexpr HookCommand kHookCommands[16] = {
    HookNothing,   HookNothing, HookNothing,  HookNothing,      HookNothing, HookNothing,
    HookNothing,   HookNothing, HookNothing,  HookSampleOffset, HookNothing, HookNothing,
    HookSetVolume, HookNothing, HookExtended, HookNothing};

// ---------------------------------------------------------------------------------------
// Row tick: the commands as each row begins.

using RowCommand = void (*)(Player&, int i, uint8_t p);

void RowArpeggio(Player& player, int i, uint8_t p) {
  // Effect 0 with parameter 0 is an empty cell. Returning before Record leaves the channel at
  // kNoEffect, so no tick command runs.
  if (p == 0) return;
  ChannelState& channel = player.Channels[i];
  Record(channel, 0x0, p);
  channel.ArpeggioOffset1 = High(p);
  channel.ArpeggioOffset2 = Low(p);
  // Restarting the count makes the first tick play the base note. Parameter 0x47 then cycles
  // through the note, 4 steps up and 7 steps up.
  channel.ArpeggioCounter = 0;
}

void RowPortamentoUp(Player& player, int i, uint8_t p) {
  Record(player.Channels[i], 0x1, p);
  // TickEffectPass counts down before it tests, so 2 holds the slide back for one pass: 2 becomes
  // 1 and is skipped, then 1 becomes 0 and the slide runs.
  player.Channels[i].EffectDelay = 2;
}

void RowPortamentoDown(Player& player, int i, uint8_t p) {
  Record(player.Channels[i], 0x2, p);
  player.Channels[i].EffectDelay = 2;
}

void RowTonePortamento(Player& player, int i, uint8_t p) {
  ChannelState& channel = player.Channels[i];
  // A parameter of 0 continues with the speed last set on this channel.
  if (p != 0) channel.PortamentoSpeed = p;
  Record(channel, 0x3, channel.PortamentoSpeed);
  channel.EffectDelay = 2;
}

void RowVibrato(Player& player, int i, uint8_t p) {
  ChannelState& channel = player.Channels[i];
  // Each digit is remembered by itself: after 0x52, a parameter of 0x03 keeps speed 5 and gives
  // 0x53.
  const uint8_t speed = High(p) != 0 ? High(p) : High(channel.VibratoParameter);
  const uint8_t depth = Low(p) != 0 ? Low(p) : Low(channel.VibratoParameter);
  channel.VibratoParameter = static_cast<uint8_t>(speed * 16 + depth);
  Record(channel, 0x4, channel.VibratoParameter);
}

void RowTonePortamentoVolumeSlide(Player& player, int i, uint8_t p) {
  // When both digits are set the low one wins: 0x35 is recorded as 0x05 and slides down by 5,
  // while 0x30 stays whole and slides up by 3.
  Record(player.Channels[i], 0x5, Low(p) != 0 ? Low(p) : p);
}

void RowVibratoVolumeSlide(Player& player, int i, uint8_t p) {
  Record(player.Channels[i], 0x6, p);
}

// 7xy and 8xy are recorded and otherwise not performed.
void RowRecordOnly7(Player& player, int i, uint8_t p) {
  Record(player.Channels[i], 0x7, p);
}
void RowRecordOnly8(Player& player, int i, uint8_t p) {
  Record(player.Channels[i], 0x8, p);
}

void RowSampleOffset(Player& player, int i, uint8_t p) {
  ChannelState& channel = player.Channels[i];
  Record(channel, 0x9, p);
  SetVoicePosition(player.Card, Voice(i),
                   ChannelSample(player, channel).CardAddress + uint32_t{p} * 256);
}

void RowVolumeSlide(Player& player, int i, uint8_t p) {
  Record(player.Channels[i], 0xA, Low(p) != 0 ? Low(p) : p);
  player.Channels[i].EffectDelay = 2;
}

void RowPositionJump(Player& player, int, uint8_t p) {
  // A target outside the song is ignored completely, leaving any jump set by an earlier channel in
  // force.
  if (p >= player.Song.SongLength) return;
  // Channels run in order and both B and D set position and row, so the last such command on a row
  // decides where the song goes.
  player.NextPosition = p;
  player.NextRow = 0;
  player.JumpPending = true;
}

void RowSetVolume(Player& player, int i, uint8_t p) {
  ChannelState& channel = player.Channels[i];
  const uint8_t q = std::min<uint8_t>(p, 64);
  Record(channel, 0xC, q);
  channel.Volume = q;
  SetChannelVolume(player, i);
}

void RowPatternBreak(Player& player, int, uint8_t p) {
  // The row is not limited: above 63 the position advances once more.
  player.NextPosition = static_cast<uint8_t>(player.SongPosition + 1);
  // The two digits are read as decimal: parameter 0x12 means row 12, not 18.
  player.NextRow = static_cast<uint8_t>(10 * High(p) + Low(p));
  player.JumpPending = true;
}

void RowFinePortamentoUp(Player& player, int i, uint8_t y) {
  ChannelState& channel = player.Channels[i];
  // A smaller period is a higher pitch. The arithmetic is done in int so that subtracting cannot
  // wrap before the limit is applied.
  channel.Period = LimitPeriod(int{channel.Period} - y);
  SetPeriodFrequency(player, i, channel.Period);
}

void RowFinePortamentoDown(Player& player, int i, uint8_t y) {
  ChannelState& channel = player.Channels[i];
  channel.Period = LimitPeriod(int{channel.Period} + y);
  SetPeriodFrequency(player, i, channel.Period);
}

void RowWaveform(Player& player, int i, uint8_t y) {
  player.Channels[i].Waveform = y;
}

void RowFinetune(Player& player, int i, uint8_t y) {
  // A lasting change of the sample, heard by every later note of it on any channel.
  player.Song.Samples[player.Channels[i].Sample].Finetune = y;
}

void RowPan(Player& player, int i, uint8_t y) {
  // Kept in the channel as well as sent to the card, because a delayed note sets its pan from here
  // when it starts.
  player.Channels[i].Pan = y;
  SetVoicePan(player.Card, Voice(i), y);
}

void RowRetrigger(Player& player, int i, uint8_t y) {
  // Loads the countdown that TickRetrigger runs.
  if (y != 0) player.Channels[i].RetriggerCounter = y;
}

void RowFineVolumeUp(Player& player, int i, uint8_t y) {
  ChannelState& channel = player.Channels[i];
  channel.Volume = static_cast<uint8_t>(std::min(channel.Volume + y, 64));
  SetChannelVolume(player, i);
}

void RowFineVolumeDown(Player& player, int i, uint8_t y) {
  ChannelState& channel = player.Channels[i];
  const uint8_t v = static_cast<uint8_t>(channel.Volume - y);
  // The subtraction wraps in 8 bits: volume 3 less 5 gives 254. Volumes end at 64 and y at 15, so
  // a result above 128 means the volume passed zero.
  channel.Volume = v > 128 ? 0 : v;
  SetChannelVolume(player, i);
}

void RowNoteDelay(Player& player, int i, uint8_t y) {
  ChannelState& channel = player.Channels[i];
  if (y != 0) {
    // One is added because the tick pass counts down before testing: ED3 stores 4, so three passes
    // are skipped and the fourth starts the note.
    channel.EffectDelay = static_cast<uint8_t>(y + 1);
  } else {
    // The hook let this note start normally, so the recorded effect is withdrawn and TickNoteDelay
    // never sees it.
    channel.Effect = kNoEffect;
  }
}

void RowNothing(Player&, int, uint8_t) {}

// E0y, E3y, E6y, E7y, EEy and EFy are recorded and otherwise not performed; ECy acts on
// the later ticks.
constexpr RowCommand kRowExtended[16] = {
    RowNothing,             // E0y
    RowFinePortamentoUp,    // E1y
    RowFinePortamentoDown,  // E2y
    RowNothing,             // E3y
    RowWaveform,            // E4y
    RowFinetune,            // E5y
    RowNothing,             // E6y
    RowNothing,             // E7y
    RowPan,                 // E8y
    RowRetrigger,           // E9y
    RowFineVolumeUp,        // EAy
    RowFineVolumeDown,      // EBy
    RowNothing,             // ECy: acts on the later ticks
    RowNoteDelay,           // EDy
    RowNothing,             // EEy
    RowNothing,             // EFy
};

void RowExtended(Player& player, int i, uint8_t p) {
  // Recorded before the sub-command runs, since RowNoteDelay may clear the effect again. The whole
  // parameter is kept because TickExtended needs its high digit.
  Record(player.Channels[i], 0xE, p);
  kRowExtended[High(p)](player, i, Low(p));
}

void RowSpeedOrTempo(Player& player, int i, uint8_t p) {
  Record(player.Channels[i], 0xF, p);
  // Values up to 32 set the speed; larger ones set the tempo and reprogram the timer.
  if (p <= 32) {
    player.Speed = p;
    return;
  }
  // The floor of 50 keeps the divisor within 16 bits: 50 gives 1193182 / 20 = 59659, whereas 45
  // would give 1193182 / 18 = 66287.
  player.Tempo = std::max<uint8_t>(p, 50);
  player.TimerDivisor = static_cast<uint16_t>(platform::kPitHz / (player.Tempo * 4u / 10u));
  platform::ProgramTimer(player.Card.Machine, player.TimerDivisor);
}

constexpr RowCommand kRowCommands[16] = {
    RowArpeggio,                   // 0xy
    RowPortamentoUp,               // 1xx
    RowPortamentoDown,             // 2xx
    RowTonePortamento,             // 3xx
    RowVibrato,                    // 4xy
    RowTonePortamentoVolumeSlide,  // 5xy
    RowVibratoVolumeSlide,         // 6xy
    RowRecordOnly7,                // 7xy
    RowRecordOnly8,                // 8xy
    RowSampleOffset,               // 9xx
    RowVolumeSlide,                // Axy
    RowPositionJump,               // Bxx
    RowSetVolume,                  // Cxx
    RowPatternBreak,               // Dxy
    RowExtended,                   // Exy
    RowSpeedOrTempo,               // Fxx
};

// ---------------------------------------------------------------------------------------
// Later ticks: the running commands, with the recorded parameter.

using TickCommand = void (*)(Player&, int i, uint8_t p);

void TickNothing(Player&, int, uint8_t) {}

// Looks up the note a number of steps above the channel's own, using the sample's current
// finetune. Note 46 with step 7 is 53 and is held at 48.
uint16_t ArpeggioPeriod(const Player& player, const ChannelState& channel, int step) {
  const int note = channel.Note + step;
  // A note 0 (a period outside the table) keeps its own period; steps above the table's
  // last note play the last note.
  if (note == 0) return channel.Period;
  return NotePeriod(ChannelSample(player, channel).Finetune,
                    static_cast<uint8_t>(std::min(note, 48)));
}

// Changes only the voice's frequency. The channel's Period is untouched, so slides and vibrato
// later continue from the real note.
void TickArpeggio(Player& player, int i, uint8_t) {
  ChannelState& channel = player.Channels[i];
  const int k = channel.ArpeggioCounter % 3;
  const int step = k == 0 ? 0 : (k == 1 ? channel.ArpeggioOffset1 : channel.ArpeggioOffset2);
  SetVoiceFrequency(player.Card, Voice(i),
                    PeriodFrequency(player, ArpeggioPeriod(player, channel, step)));
  channel.ArpeggioCounter = static_cast<uint8_t>(channel.ArpeggioCounter + 1);
}

void TickPortamentoUp(Player& player, int i, uint8_t p) {
  ChannelState& channel = player.Channels[i];
  // The new period is stored, so the slide adds up from tick to tick.
  channel.Period = LimitPeriod(int{channel.Period} - p);
  SetPeriodFrequency(player, i, channel.Period);
}

void TickPortamentoDown(Player& player, int i, uint8_t p) {
  ChannelState& channel = player.Channels[i];
  channel.Period = LimitPeriod(int{channel.Period} + p);
  SetPeriodFrequency(player, i, channel.Period);
}

// Moves the period towards the target by the stored speed and never past it. From 400 to a target
// of 428 at speed 20 it goes 420, 428; a period already on its target stays there.
void TonePortamentoStep(Player& player, int i) {
  ChannelState& channel = player.Channels[i];
  const int s = channel.PortamentoSpeed;
  const int t = channel.TargetPeriod;
  const int period = channel.Period;
  int q;
  if (period < t) {
    q = std::min(period + s, t);
  } else {
    // A speed larger than the period would give a negative value, so 20 is used instead before the
    // target is applied as the lower bound.
    q = s > period ? 20 : period - s;
    q = std::max(q, t);
  }
  channel.Period = LimitPeriod(q);
  SetPeriodFrequency(player, i, channel.Period);
}

void TickTonePortamento(Player& player, int i, uint8_t) {
  TonePortamentoStep(player, i);
}

void VibratoStep(Player& player, int i) {
  ChannelState& channel = player.Channels[i];
  const uint8_t speed = High(channel.VibratoParameter);
  const uint8_t depth = Low(channel.VibratoParameter);
  // Only the two low bits of Waveform choose the table, and the value 3 shares table 0.
  const int table = (channel.Waveform & 0x03) == 3 ? 0 : (channel.Waveform & 0x03);
  const int w = WaveTables[table][channel.VibratoPosition & 63];
  // Depth scales the table value: an entry of 100 at depth 3 shifts the period by 300 / 64 = 4.
  const int delta = (w * depth) / 64;  // truncates toward zero
  // The shifted period is played but not stored, so the pitch swings around the channel's period
  // instead of drifting.
  SetPeriodFrequency(player, i, LimitPeriod(channel.Period + delta));
  // The position runs around a 64-entry cycle: position 60 with speed 8 continues at 4.
  channel.VibratoPosition = static_cast<uint8_t>((channel.VibratoPosition + speed) & 63);
}

void TickVibrato(Player& player, int i, uint8_t) {
  VibratoStep(player, i);
}

// The volume slide of 5xy and 6xy: down by the whole recorded parameter when its low digit
// is set, else up by its high digit.
void SlideVolume(Player& player, int i, uint8_t p) {
  ChannelState& channel = player.Channels[i];
  if (Low(p) != 0) {
    channel.Volume = static_cast<uint8_t>(std::max(channel.Volume - p, 0));
  } else {
    channel.Volume = static_cast<uint8_t>(std::min(channel.Volume + High(p), 64));
  }
  SetChannelVolume(player, i);
}

void TickTonePortamentoVolumeSlide(Player& player, int i, uint8_t p) {
  SlideVolume(player, i, p);
  // The recorded parameter holds the volume slide here, so the pitch step uses the speed stored by
  // an earlier 3xx.
  TonePortamentoStep(player, i);
}

void TickVibratoVolumeSlide(Player& player, int i, uint8_t p) {
  VibratoStep(player, i);
  SlideVolume(player, i, p);
}

void TickVolumeSlide(Player& player, int i, uint8_t p) {
  ChannelState& channel = player.Channels[i];
  const uint8_t x = High(p), y = Low(p);
  // The low digit takes precedence, so the volume rises only when that digit is 0. Both directions
  // stop at the ends of 0 to 64.
  if (y != 0) {
    int v = y > channel.Volume ? 0 : channel.Volume - y;
    if (v > 64) v = 0;
    channel.Volume = static_cast<uint8_t>(v);
  } else {
    channel.Volume = static_cast<uint8_t>(std::min(channel.Volume + x, 64));
  }
  SetChannelVolume(player, i);
}

void TickRetrigger(Player& player, int i, uint8_t y) {
  ChannelState& channel = player.Channels[i];
  // Counts passes down from the value RowRetrigger loaded: E93 goes 3, 2, 1, 0, moves the voice on
  // the third pass and reloads 3.
  channel.RetriggerCounter = static_cast<uint8_t>(channel.RetriggerCounter - 1);
  if (channel.RetriggerCounter == 0) {
    // Moved back to the sample's start, not restarted.
    SetVoicePosition(player.Card, Voice(i), ChannelSample(player, channel).CardAddress + 2);
    channel.RetriggerCounter = y;
  }
}

void TickNoteCut(Player& player, int i, uint8_t y) {
  ChannelState& channel = player.Channels[i];
  if (y == 0) {
    // Silent on every tick from here; the channel volume itself stays.
    SetVoiceVolume(player.Card, Voice(i), 0);
  } else {
    // The countdown lives in the recorded parameter, and the high digit C must stay for
    // TickExtended to come back here. EC2 becomes C1, then C0, and the third pass silences the
    // voice. The song's own cell is not changed.
    channel.Parameter = static_cast<uint8_t>(0xC0 | (y - 1));
  }
}

void TickNoteDelay(Player& player, int i, uint8_t) {
  ChannelState& channel = player.Channels[i];
  // Once the delay has run out this command is called on every further pass of the row; the flag
  // keeps the note from restarting each time.
  if (channel.NoteStarted) return;
  channel.NoteStarted = true;
  Card& card = player.Card;
  const SampleHeader& sample = ChannelSample(player, channel);
  const uint32_t a = sample.CardAddress;
  const uint16_t frequency = PeriodFrequency(player, channel.Period);
  const uint16_t volume = CardVolume(player, channel.Volume);
  SetVoicePan(card, Voice(i), channel.Pan);
  // Always from offset 2, whatever a sample offset said.
  if (sample.Looped()) {
    StartVoice(card, Voice(i), kVoiceLoop, a + 2, a + sample.LoopStart, a + sample.LoopEnd,
               frequency, volume);
  } else {
    // A sample of length 1000 at address 5000 plays from 5002 to 6001. The loop start is passed
    // only to fill the argument, as the voice does not loop.
    StartVoice(card, Voice(i), kVoiceOnce, a + 2, a, a + sample.Length + 1, frequency, volume);
  }
}

constexpr TickCommand kTickExtended[16] = {
    TickNothing,    // E0y
    TickNothing,    // E1y
    TickNothing,    // E2y
    TickNothing,    // E3y
    TickNothing,    // E4y
    TickNothing,    // E5y
    TickNothing,    // E6y
    TickNothing,    // E7y
    TickNothing,    // E8y
    TickRetrigger,  // E9y
    TickNothing,    // EAy
    TickNothing,    // EBy
    TickNoteCut,    // ECy
    TickNoteDelay,  // EDy
    TickNothing,    // EEy
    TickNothing,    // EFy
};

void TickExtended(Player& player, int i, uint8_t p) {
  kTickExtended[High(p)](player, i, Low(p));
}

// Indexed by the same digit as kRowCommands. Commands whose work is finished at the row have
// TickNothing here, even though they were recorded.
constexpr TickCommand kTickCommands[16] = {
    TickArpeggio,                   // 0xy
    TickPortamentoUp,               // 1xx
    TickPortamentoDown,             // 2xx
    TickTonePortamento,             // 3xx
    TickVibrato,                    // 4xy
    TickTonePortamentoVolumeSlide,  // 5xy
    TickVibratoVolumeSlide,         // 6xy
    TickNothing,                    // 7xy
    TickNothing,                    // 8xy
    TickNothing,                    // 9xx
    TickVolumeSlide,                // Axy
    TickNothing,                    // Bxx
    TickNothing,                    // Cxx
    TickNothing,                    // Dxy
    TickExtended,                   // Exy
    TickNothing,                    // Fxx
};

}  // namespace

// Must run before RowEffectPass for the same row, since it can set the skip flag that pass
// consumes. The mask keeps any effect value within the table.
void NotePassHook(Player& player, int i, uint8_t effect, uint8_t parameter, NoteSetup& note) {
  kHookCommands[effect & 0x0F](player, i, parameter, note);
}

void RowEffectPass(Player& player) {
  // Next position and row start out as the current ones, with no jump pending. This happens before
  // the empty-pattern return, so a jump from an earlier row cannot linger.
  player.NextPosition = player.SongPosition;
  player.NextRow = player.PatternRow;
  player.JumpPending = false;
  const Song& song = player.Song;
  const PatternBlock* block =
      song.Patterns[song.OrderList[player.SongPosition] % kMaxPatterns].get();
  if (block == nullptr) return;
  const int row = player.PatternRow & 63;
  for (int i = 0; i < song.ChannelCount && i < kMaxChannels; ++i) {
    ChannelState& channel = player.Channels[i];
    if (channel.SkipRowEffects) {
      // The flag covers one row only. Skipping the reset below keeps the effect that the hook
      // recorded.
      channel.SkipRowEffects = false;
      continue;
    }
    // Cleared before dispatch, so a command lasts only for its row and the row commands can set
    // their own delay and effect.
    channel.EffectDelay = 0;
    channel.Effect = kNoEffect;
    const PatternCell& cell = block->At(row, i);
    kRowCommands[cell.Effect & 0x0F](player, i, cell.Parameter);
  }
}

void TickEffectPass(Player& player) {
  for (int i = 0; i < player.Song.ChannelCount && i < kMaxChannels; ++i) {
    ChannelState& channel = player.Channels[i];
    if (channel.EffectDelay > 0)
      channel.EffectDelay = static_cast<uint8_t>(channel.EffectDelay - 1);
    // A delay that has just reached 0 lets the command run in this same pass, and it then runs on
    // each later pass until the row changes.
    if (channel.EffectDelay != 0 || channel.Effect == kNoEffect) continue;
    kTickCommands[channel.Effect & 0x0F](player, i, channel.Parameter);
  }
}

}  // namespace player
