// The score parser (samples, phrases laid out into patterns, order list) and the writer of
// the tracker module file, big-endian as the format wants.
#include "assets/module.h"

#include <cctype>
#include <map>
#include <optional>
#include <sstream>

namespace assets {
namespace {

// Periods of notes C-1 .. B-3 at finetune 0.
constexpr std::array<uint16_t, 36> kPeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  //
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  //
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// A phrase: the rows of one channel, laid into patterns by the pattern blocks.
struct PhraseCell {
  int Note = 0;  // 1..36, 0 for none
  uint8_t Sample = 0, Effect = 0, Parameter = 0;
  // Set once a line of the phrase has filled this row, even with "--- .. ...". PhraseRow uses it
  // to refuse a second line for the same row, and LayItem to tell a written row from a gap.
  bool Present = false;
};

// Rows equals Cells.size(). PhraseStart sets both and requires at least one row, so LayItem can
// take a remainder by Rows without dividing by zero.
struct Phrase {
  int Rows = 0;
  std::vector<PhraseCell> Cells;
};

// Cuts at runs of whitespace, so no token is empty and a blank line gives an empty list. The
// parser relies on this when it reads t[0] or treats a sample's recipe as non-empty.
std::vector<std::string> Split(std::string_view line) {
  std::vector<std::string> tokens;
  std::string current;
  for (char c : line) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!current.empty()) tokens.push_back(current), current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(current);
  return tokens;
}

// Accepts digits of the base and nothing else: no sign, prefix or space, and empty text fails. A
// result is therefore not negative, and callers test only for zero and the upper limit.
std::optional<int> ParseNumber(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  int value = 0;
  for (char c : s) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    // Covers characters that are no digit (-1) as well as hex letters in a decimal number, such as
    // 'A' giving 10 in base 10.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so the next multiplication starts from at most 1048576 and stays
    // far inside an int however long the text is.
    if (value > 1 << 20) return std::nullopt;
  }
  return value;
}

// "C-2", "C#2" -> note number 1..36; "---" -> 0.
std::optional<int> ParseNote(std::string_view s) {
  if (s == "---") return 0;
  if (s.size() != 3) return std::nullopt;
  static constexpr std::string_view kNames = "C-C#D-D#E-F-F#G-G#A-A#B-";
  int semitone = -1;
  for (int k = 0; k < 12; ++k) {
    // Names are compared at even offsets only, two characters each, so k is the semitone above C.
    // Flats and lower case find no match.
    if (kNames.substr(static_cast<size_t>(2 * k), 2) == s.substr(0, 2)) semitone = k;
  }
  if (semitone < 0 || s[2] < '1' || s[2] > '3') return std::nullopt;
  // "C#2" has semitone 1 and octave digit 2, giving 1 * 12 + 1 + 1 = 14, which NotePeriod turns
  // into 404.
  return (s[2] - '1') * 12 + semitone + 1;
}

// A line-by-line state machine: block_ decides whether a line is a keyword, a phrase row or a
// pattern channel. It writes straight into the caller's Song and error text, which must outlive
// it, and its state is good for one run.
class Parser {
 public:
  Parser(Song& song, std::string& error) : song_(song), error_(error) {}

  // Stops at the first failure. A missing 'end' and the checks in Finish are reported with the
  // number of the last line read.
  bool Run(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string raw;
    while (std::getline(in, raw)) {
      // Counted before blank and comment lines are skipped, so that the number in an error matches
      // the line in the score.
      ++line_;
      // A comment starts with '#' at the start of a word (a sharp inside a note is no comment).
      for (size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] == '#' && (k == 0 || std::isspace(static_cast<unsigned char>(raw[k - 1])))) {
          raw.resize(k);
          break;
        }
      }
      const std::vector<std::string> t = Split(raw);
      if (t.empty()) continue;
      if (!Line(t)) return false;
    }
    if (block_ != Block::kNone) return Fail("the last block has no 'end'");
    return Finish();
  }

 private:
  enum class Block { kNone, kPhrase, kPattern };

  bool Fail(const std::string& what) {
    error_ = "line " + std::to_string(line_) + ": " + what;
    return false;
  }

  bool Line(const std::vector<std::string>& t) {
    // Tested before the block handlers, since 'end' closes either kind of block. Inside a block
    // the other keywords are not recognised and go to the handler as rows or channels.
    if (t[0] == "end") {
      if (block_ == Block::kNone) return Fail("'end' outside a block");
      block_ = Block::kNone;
      return true;
    }
    if (block_ == Block::kPhrase) return PhraseRow(t);
    if (block_ == Block::kPattern) return PatternChannel(t);
    if (t[0] == "title") {
      song_.Title.clear();
      // Words are joined by one space, so runs of whitespace in the title shrink. A later title
      // line replaces an earlier one.
      for (size_t k = 1; k < t.size(); ++k) song_.Title += (k > 1 ? " " : "") + t[k];
      return true;
    }
    if (t[0] == "channels") return Channels(t);
    if (t[0] == "sample") return SampleLine(t);
    if (t[0] == "phrase") return PhraseStart(t);
    if (t[0] == "pattern") return PatternStart(t);
    if (t[0] == "order") return OrderLine(t);
    return Fail("unknown keyword '" + t[0] + "'");
  }

  bool Channels(const std::vector<std::string>& t) {
    const auto n = t.size() == 2 ? ParseNumber(t[1], 10) : std::nullopt;
    if (!n || (*n != 4 && *n != 6 && *n != 8)) return Fail("channels must be 4, 6 or 8");
    // Channel numbers are checked against this count while patterns are laid, and WriteModule
    // writes just that many cells per row. Lowering it afterwards would drop notes already laid.
    if (!song_.Patterns.empty()) return Fail("channels must come before the patterns");
    song_.Channels = *n;
    return true;
  }

  // sample <number, hex 01..1F> <recipe> <volume 0..64>
  bool SampleLine(const std::vector<std::string>& t) {
    if (t.size() != 4) return Fail("expected: sample <number> <recipe> <volume>");
    const auto number = ParseNumber(t[1], 16);
    const auto volume = ParseNumber(t[3], 10);
    if (!number || *number < 1 || *number > kSampleSlots) return Fail("sample number 01..1F");
    if (!volume || *volume > 64) return Fail("sample volume 0..64");
    SampleSlot& slot = song_.Samples[static_cast<size_t>(*number - 1)];
    // A non-empty recipe is the mark of a used slot throughout. Whether the recipe name exists is
    // found out only in SynthesiseSamples.
    if (!slot.Recipe.empty()) return Fail("sample " + t[1] + " defined twice");
    slot.Recipe = t[2];
    slot.Volume = static_cast<uint8_t>(*volume);
    return true;
  }

  // phrase <name> <rows>
  bool PhraseStart(const std::vector<std::string>& t) {
    if (t.size() != 3) return Fail("expected: phrase <name> <rows>");
    const auto rows = ParseNumber(t[2], 10);
    if (!rows || *rows < 1 || *rows > kRows) return Fail("a phrase has 1..64 rows");
    if (phrases_.count(t[1])) return Fail("phrase '" + t[1] + "' defined twice");
    // A map does not move its elements when others are added, so the pointer kept in
    // current_phrase_ stays valid.
    Phrase& p = phrases_[t[1]];
    p.Rows = *rows;
    p.Cells.assign(static_cast<size_t>(*rows), PhraseCell{});
    current_phrase_ = &p;
    block_ = Block::kPhrase;
    return true;
  }

  // <row> <note> <sample> <effect>, e.g. "04 C-2 0A 0C3" or "12 --- .. A02"
  bool PhraseRow(const std::vector<std::string>& t) {
    if (t.size() != 4) return Fail("expected: <row> <note> <sample> <effect>");
    // Rows are decimal, while samples and effects are hexadecimal. Rows may come in any order, and
    // those left out stay not Present.
    const auto row = ParseNumber(t[0], 10);
    if (!row || *row >= current_phrase_->Rows) return Fail("row outside the phrase");
    PhraseCell& c = current_phrase_->Cells[static_cast<size_t>(*row)];
    if (c.Present) return Fail("row " + t[0] + " given twice");
    const auto note = ParseNote(t[1]);
    if (!note) return Fail("bad note '" + t[1] + "' (C-1 .. B-3 or ---)");
    std::optional<int> sample = 0;
    if (t[2] != "..") sample = t[2].size() == 2 ? ParseNumber(t[2], 16) : std::nullopt;
    if (!sample || *sample > kSampleSlots) return Fail("bad sample '" + t[2] + "'");
    // A sample line must stand before the first phrase row that uses it.
    if (*sample > 0 && song_.Samples[static_cast<size_t>(*sample - 1)].Recipe.empty()) {
      return Fail("sample " + t[2] + " is not defined");
    }
    std::optional<int> effect = 0;
    if (t[3] != "...") effect = t[3].size() == 3 ? ParseNumber(t[3], 16) : std::nullopt;
    if (!effect) return Fail("bad effect '" + t[3] + "'");
    // The top digit is the command and the lower two its parameter: F20 has parameter 32 and
    // passes, F21 has 33 and is refused.
    if ((*effect >> 8) == 0xF && (*effect & 0xFF) > kHighestSpeedCommand) {
      return Fail("tempo commands (F21 and above) would take the timer from the viewer");
    }
    c.Present = true;
    c.Note = *note;
    c.Sample = static_cast<uint8_t>(*sample);
    c.Effect = static_cast<uint8_t>(*effect >> 8);
    c.Parameter = static_cast<uint8_t>(*effect & 0xFF);
    return true;
  }

  // pattern <number, hex>
  bool PatternStart(const std::vector<std::string>& t) {
    const auto number = t.size() == 2 ? ParseNumber(t[1], 16) : std::nullopt;
    if (!number || *number > 127) return Fail("expected: pattern <number 00..7F>");
    // Patterns may be defined in any order. Starting with pattern 3 makes both lists four long,
    // with 0 to 2 marked undefined until their own blocks come; Finish refuses gaps that remain.
    if (song_.Patterns.size() <= static_cast<size_t>(*number)) {
      song_.Patterns.resize(static_cast<size_t>(*number) + 1);
      defined_.resize(static_cast<size_t>(*number) + 1, false);
    }
    if (defined_[static_cast<size_t>(*number)]) return Fail("pattern " + t[1] + " defined twice");
    defined_[static_cast<size_t>(*number)] = true;
    // Taken after the resize, which may move the patterns. No resize can happen while the block is
    // open, so the pointer holds until 'end'.
    current_pattern_ = &song_.Patterns[static_cast<size_t>(*number)];
    block_ = Block::kPattern;
    return true;
  }

  // <channel 1..n>: <item> ..., an item being phrase[^transpose][=sample][@row[+]]. Without
  // @ the phrase repeats over the whole pattern; @row places it once from that row, @row+
  // repeats it from that row to the end. ^ shifts its notes by semitones, = plays them with
  // another sample. Each item clears the rows it covers before it is laid in.
  bool PatternChannel(const std::vector<std::string>& t) {
    const std::string& head = t[0];
    const auto channel = head.size() >= 2 && head.back() == ':'
                             ? ParseNumber(std::string_view(head).substr(0, head.size() - 1), 10)
                             : std::nullopt;
    if (!channel || *channel < 1 || *channel > song_.Channels) {
      return Fail("expected '<channel 1.." + std::to_string(song_.Channels) + ">:'");
    }
    // Items are laid from left to right, so where two overlap the later one wins. A channel may
    // also have several lines in one block.
    for (size_t k = 1; k < t.size(); ++k) {
      if (!LayItem(t[k], *channel - 1)) return false;
    }
    return true;
  }

  // Peels the suffixes off from the right, which fixes their order. "bass^-2=0A@16+" gives row 16
  // with repeat, then sample 10, then transpose -2, and leaves the name "bass". Written as
  // "bass@16=0A" it fails, because "16=0A" is no row number.
  bool LayItem(const std::string& item, int channel) {
    std::string name = item;
    int transpose = 0, from = 0;
    bool repeat = true;
    const size_t at = name.find('@');
    if (at != std::string::npos) {
      std::string where = name.substr(at + 1);
      name.resize(at);
      repeat = !where.empty() && where.back() == '+';
      if (repeat) where.pop_back();
      const auto row = ParseNumber(where, 10);
      if (!row || *row >= kRows) return Fail("bad row in '" + item + "'");
      from = *row;
    }
    int sample = -1;
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
      const auto number = ParseNumber(std::string_view(name).substr(equals + 1), 16);
      name.resize(equals);
      if (!number || *number < 1 || *number > kSampleSlots ||
          song_.Samples[static_cast<size_t>(*number - 1)].Recipe.empty()) {
        return Fail("bad or undefined sample in '" + item + "'");
      }
      sample = *number;
    }
    const size_t caret = name.find('^');
    if (caret != std::string::npos) {
      const std::string shift = name.substr(caret + 1);
      name.resize(caret);
      const bool negative = !shift.empty() && shift[0] == '-';
      const bool sign = !shift.empty() && (shift[0] == '-' || shift[0] == '+');
      const auto amount = ParseNumber(sign ? std::string_view(shift).substr(1) : shift, 10);
      if (!amount) return Fail("bad transpose in '" + item + "'");
      transpose = negative ? -*amount : *amount;
    }
    const auto found = phrases_.find(name);
    if (found == phrases_.end()) return Fail("no phrase '" + name + "'");
    const Phrase& p = found->second;
    // A phrase placed once is cut at the pattern's end: 16 rows at @56 cover rows 56 to 63 only.
    const int to = repeat ? kRows : std::min(kRows, from + p.Rows);
    for (int row = from; row < to; ++row) {
      // The phrase counts from the starting row, not from row 0. With 12 rows at @8+, row 8 plays
      // phrase row 0, row 20 plays it again, and row 63 plays phrase row 7.
      const PhraseCell& pc = p.Cells[static_cast<size_t>((row - from) % p.Rows)];
      Cell& cell = (*current_pattern_)[static_cast<size_t>(row)][static_cast<size_t>(channel)];
      cell = Cell{};
      if (!pc.Present) continue;
      if (pc.Note != 0) {
        const int note = pc.Note + transpose;
        // Only notes that are really laid are checked; those cut off by the pattern's end are not.
        // Note 34 with ^3 would be 37 and is refused before it can index past the period table.
        if (note < 1 || note > 36)
          return Fail("'" + item + "' transposes a note out of C-1 .. B-3");
        cell.Period = NotePeriod(note);
      }
      // The replacement applies only where the phrase names a sample, so rows with ".." remain
      // without one.
      cell.Sample = sample > 0 && pc.Sample != 0 ? static_cast<uint8_t>(sample) : pc.Sample;
      cell.Effect = pc.Effect;
      cell.Parameter = pc.Parameter;
    }
    return true;
  }

  // Several order lines add up to one list. Patterns may be defined further down, so only the
  // range is checked here and existence in Finish.
  bool OrderLine(const std::vector<std::string>& t) {
    for (size_t k = 1; k < t.size(); ++k) {
      const auto n = ParseNumber(t[k], 16);
      if (!n || *n > 127) return Fail("bad pattern number '" + t[k] + "' in the order list");
      song_.Order.push_back(static_cast<uint8_t>(*n));
    }
    return true;
  }

  // Holds the checks that need the whole score. After success each pattern number up to the
  // highest is defined, and the order list is non-empty, fits its 128-byte table and names
  // existing patterns.
  bool Finish() {
    if (song_.Order.empty() || song_.Order.size() > 128)
      return Fail("the order list needs 1..128 entries");
    for (size_t p = 0; p < defined_.size(); ++p) {
      if (!defined_[p]) return Fail("pattern " + std::to_string(p) + " is missing");
    }
    for (uint8_t p : song_.Order) {
      if (p >= song_.Patterns.size()) return Fail("the order list names an undefined pattern");
    }
    return true;
  }

  Song& song_;
  std::string& error_;
  int line_ = 0;
  Block block_ = Block::kNone;
  std::map<std::string, Phrase> phrases_;
  Phrase* current_phrase_ = nullptr;
  Pattern* current_pattern_ = nullptr;
  // Runs parallel to song_.Patterns, with the same length, because a pattern created by a resize
  // looks the same as one defined but left empty.
  std::vector<bool> defined_;
};

// High byte first; bits above the low 16 are dropped. A period of 856 (0x358) becomes 03 58.
void PutBig16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Writes exactly size bytes: longer text is cut, shorter text padded with zeros. Text that fills
// the field has no closing zero.
void PutText(std::vector<uint8_t>& out, const std::string& text, size_t size) {
  for (size_t k = 0; k < size; ++k)
    out.push_back(k < text.size() ? static_cast<uint8_t>(text[k]) : 0);
}

}  // namespace

// The note must be 1..36, which is not checked here; 0, the mark for no note, has no entry. Note
// 13 (C-2) gives 428.
uint16_t NotePeriod(int note) {
  return kPeriods[static_cast<size_t>(note - 1)];
}

// Clears the song first, so nothing of an earlier score remains. After a failure it holds whatever
// was read up to then.
bool ParseScore(std::string_view text, Song& song, std::string& error) {
  song = Song{};
  return Parser(song, error).Run(text);
}

// Runs between ParseScore and WriteModule. It stops at the first bad slot, leaving the later ones
// without sound.
bool SynthesiseSamples(Song& song, std::string& error) {
  for (size_t s = 0; s < song.Samples.size(); ++s) {
    SampleSlot& slot = song.Samples[s];
    if (slot.Recipe.empty()) continue;
    if (!MakeInstrument(slot.Recipe, slot.Sound)) {
      error = "sample " + std::to_string(s + 1) + ": no instrument recipe '" + slot.Recipe +
              "' (there are";
      for (const std::string& name : RecipeNames()) error += " " + name;
      error += ")";
      return false;
    }
    // The sample header stores the length as a 16-bit count of two-byte words, so an odd length
    // cannot be expressed and 131070 bytes is the most.
    if (slot.Sound.Data.size() % 2 != 0 || slot.Sound.Data.size() / 2 > 0xFFFF) {
      error = "sample " + std::to_string(s + 1) +
              ": length must be an even number of bytes under 128 KB";
      return false;
    }
  }
  return true;
}

// Everything before the patterns takes 20 + 31 * 30 + 2 + 128 + 4 = 1084 bytes. Each pattern then
// takes 1024 bytes with four channels and 2048 with eight.
std::vector<uint8_t> WriteModule(const Song& song) {
  std::vector<uint8_t> out;
  PutText(out, song.Title, 20);
  // Unused slots get a header too, with length zero, because a sample's number is its position in
  // this table.
  for (const SampleSlot& slot : song.Samples) {
    PutText(out, slot.Recipe, 22);
    PutBig16(out, static_cast<uint32_t>(slot.Sound.Data.size() / 2));
    out.push_back(slot.Finetune);
    out.push_back(slot.Volume);
    PutBig16(out, slot.Sound.LoopStart / 2);
    // A loop length of one word marks a sample without loop.
    PutBig16(out, slot.Sound.LoopLength > 0 ? slot.Sound.LoopLength / 2 : 1);
  }
  out.push_back(static_cast<uint8_t>(song.Order.size()));
  out.push_back(0);  // restart position
  for (size_t k = 0; k < 128; ++k) out.push_back(k < song.Order.size() ? song.Order[k] : 0);
  const char* tag = song.Channels == 8 ? "8CHN" : song.Channels == 6 ? "6CHN" : "M.K.";
  out.insert(out.end(), tag, tag + 4);
  // The order list refers to patterns by position, so they are written in number order, including
  // those it does not use.
  for (const Pattern& pattern : song.Patterns) {
    for (const auto& row : pattern) {
      for (int ch = 0; ch < song.Channels; ++ch) {
        const Cell& c = row[static_cast<size_t>(ch)];
        // The sample number is split around the 12-bit period. Sample 1A, period 428 (0x1AC),
        // effect C and parameter 20 become 11 AC AC 20.
        out.push_back(static_cast<uint8_t>((c.Sample & 0xF0) | (c.Period >> 8)));
        out.push_back(static_cast<uint8_t>(c.Period & 0xFF));
        out.push_back(static_cast<uint8_t>(((c.Sample & 0x0F) << 4) | (c.Effect & 0x0F)));
        out.push_back(c.Parameter);
      }
    }
  }
  // The data follows in slot order without gaps, so a sample's start is found by adding up the
  // lengths in the headers before it.
  for (const SampleSlot& slot : song.Samples) {
    for (int8_t b : slot.Sound.Data) out.push_back(static_cast<uint8_t>(b));
  }
  return out;
}

}  // namespace assets
