// The DOS services: vectors, time, keyboard, console, data files, run-time errors.
#include "platform/dos.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/machine.h"

namespace platform {

// A position at or past the end, which Seek allows, reads nothing; the early return also keeps the
// unsigned subtraction below from wrapping. With 10 bytes, position 8 and count 5, two bytes are
// copied, the position becomes 10, and the next call returns 0.
uint32_t DataFile::Read(uint8_t* destination, uint32_t count) {
  if (position_ >= bytes_.size()) return 0;
  const uint32_t available = static_cast<uint32_t>(bytes_.size()) - position_;
  const uint32_t n = std::min(count, available);
  std::copy(bytes_.begin() + position_, bytes_.begin() + position_ + n, destination);
  position_ += n;
  return n;
}

namespace {

// Code page 437, characters 80h..FFh, as Unicode code points.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are the longest form needed, because the table's code points fit in 16 bits. 0x00C7
// becomes C3 87, and 0x2591 becomes E2 96 91.
void AppendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// A plain file name: no directory part, nothing that could lead outside the data directory.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Backslash and colon are refused on every host, since Windows reads them as a directory
    // separator and a drive mark. A zero character would cut the name short in C-string file
    // calls.
    if (c == '/' || c == '\\' || c == '\0' || c == ':') return false;
  }
  return true;
}

// Larger files are no data file of the demo; refusing them keeps a hostile file from
// making the loaders allocate without limit.
constexpr uintmax_t kMaxDataFileBytes = 64u << 20;

}  // namespace

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    // char may be signed, so without this cast bytes from 80h up would be negative and miss the
    // table. Byte 80h takes entry 0; codes below 80h, line ends included, pass through unchanged.
    const uint8_t b = static_cast<uint8_t>(c);
    AppendUtf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
  }
  return out;
}

Vector Dos::GetVector(uint8_t number) const { return machine_.GetVector(number); }

void Dos::SetVector(uint8_t number, Vector vector) { machine_.SetVector(number, vector); }

DosTime Dos::GetTime() const {
  const uint64_t ticks = machine_.bios.TickCount();
  // Multiplying before dividing keeps the hundredths, and needs 64 bits: the product passes 32
  // bits from 656 ticks on. For example, 4,523,456 hundredths split into 12:33:54.56.
  uint64_t hundredths = ticks * 65536 * 100 / kPitHz;
  DosTime t;
  t.Hour = static_cast<uint8_t>((hundredths / 360000) % 24);
  hundredths %= 360000;
  t.Minute = static_cast<uint8_t>(hundredths / 6000);
  hundredths %= 6000;
  t.Second = static_cast<uint8_t>(hundredths / 100);
  t.Hundredths = static_cast<uint8_t>(hundredths % 100);
  return t;
}

// Keys typed before the call are dropped, so a character comes back only if TakeKey finds a key
// that arrived after the flush.
std::optional<uint8_t> Dos::FlushAndDirectInput() {
  machine_.bios.FlushBuffer();
  if (auto key = machine_.bios.TakeKey()) return key->Char;
  return std::nullopt;
}

// Each byte converts on its own, so a text may be split between calls at any point.
void Dos::Write(std::string_view cp437) { machine_.Host().ConsoleText(Cp437ToUtf8(cp437)); }

void Dos::SetMemoryFile(const std::string& name, std::vector<uint8_t> bytes) {
  memory_files_[name] = std::move(bytes);
}

std::optional<DataFile> Dos::Open(std::string_view name, uint16_t& error) const {
  error = 0;
  // Memory files come first, ahead of the cache and the name check. Each DataFile gets its own
  // copy of the bytes, so files already open keep their contents when SetMemoryFile replaces an
  // entry.
  if (auto it = memory_files_.find(name); it != memory_files_.end()) return DataFile(std::string(name), it->second);
  // The data files do not change during a run: a file read once is served from its copy
  // (the parade reloads its next object on every frame of three rows).
  if (auto it = cache_.find(name); it != cache_.end()) return DataFile(std::string(name), it->second);
  if (!IsPlainName(name)) {
    error = kDosFileNotFound;
    return std::nullopt;
  }
  const std::filesystem::path path = directory_ / std::string(name);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A status query that fails for another reason, such as a directory that may not be searched,
  // also reports 2 rather than 5.
  if (ec || !std::filesystem::exists(status)) {
    error = kDosFileNotFound;
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = kDosAccessDenied;
    return std::nullopt;
  }
  // The size is checked before the buffer is allocated from it.
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxDataFileBytes) {
    error = kDosAccessDenied;
    return std::nullopt;
  }
  // Read-only: an installed, read-only data set must work.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = kDosAccessDenied;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // An empty file skips the read and opens with no bytes; a file that yields fewer bytes than its
  // size fails with 5.
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    error = kDosAccessDenied;
    return std::nullopt;
  }
  // The cache must take its copy before the bytes are moved out. Failed opens return earlier and
  // are not remembered, so the next call tries the disk again.
  cache_.emplace(std::string(name), bytes);
  return DataFile(std::string(name), std::move(bytes));
}

std::string RunTimeErrorReport(uint16_t code, uint32_t place) {
  char text[64];
  // The high word of place is the segment and the low word the offset: 0x0C380078 prints as
  // 0C38:0078. Codes are padded to three digits, so 2 prints as 002.
  std::snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.", static_cast<unsigned>(code),
                static_cast<unsigned>(place >> 16), static_cast<unsigned>(place & 0xFFFF));
  return text;
}

void Dos::RunTimeError(uint16_t code, uint32_t place, std::string_view file,
                       std::string_view cause) {
  Write(RunTimeErrorReport(code, place) + "\n");
  machine_.Tell(platform::RunTimeError{code, place, std::string(file), std::string(cause)});
  // The throw comes last, since nothing after it would run; the console and the host have the
  // report by then.
  throw ProgramExit{code};
}

// The exit is an exception, so destructors run as the stack unwinds to whatever catches
// ProgramExit.
void Dos::Exit(int status) { throw ProgramExit{status}; }

}  // namespace platform
