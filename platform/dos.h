// DOS: the interrupt 21h services the demo uses (vectors, time of day, keyboard, console
// output, files of the data directory, exit) and its language runtime's report of a
// run-time error; code page 437 console text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform {

class Machine;

// A file opened inside the data directory: its bytes and a position (DOS handle state).
class DataFile {
 public:
  DataFile() = default;
  DataFile(std::string name, std::vector<uint8_t> bytes)
      : name_(std::move(name)), bytes_(std::move(bytes)) {}
  // The name it was opened by, as the data directory has it.
  const std::string& Name() const { return name_; }
  uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
  uint32_t Position() const { return position_; }
  void Seek(uint32_t position) { position_ = position; }
  // Reads up to count bytes at the position; returns how many were read (fewer at the end).
  uint32_t Read(uint8_t* destination, uint32_t count);

 private:
  std::string name_;
  std::vector<uint8_t> bytes_;
  uint32_t position_ = 0;
};

// DOS time of day (interrupt 21h function 2Ch).
struct DosTime {
  uint8_t Hour = 0, Minute = 0, Second = 0, Hundredths = 0;
};

// DOS error codes the file services give.
constexpr uint16_t kDosFileNotFound = 2;
constexpr uint16_t kDosAccessDenied = 5;

// The DOS services the demo uses, and its language runtime's report of a run-time error.
class Dos {
 public:
  explicit Dos(Machine& machine) : machine_(machine) {}

  // Interrupt 21h functions 35h and 25h.
  Vector GetVector(uint8_t number) const;
  void SetVector(uint8_t number, Vector vector);
  // Function 2Ch, from the BIOS tick count.
  DosTime GetTime() const;
  // Function 0Ch with 06h, DL = FFh: empty the type-ahead buffer, then direct console
  // input without waiting. Returns the character read, or nothing.
  std::optional<uint8_t> FlushAndDirectInput();
  // Console output of code page 437 text; line ends are written as "\n" by the caller.
  void Write(std::string_view cp437);

  // The data directory: every file the demo opens is looked up there by plain name, and
  // opened read-only. Files set in memory take the place of files of the same name.
  void SetDataDirectory(std::filesystem::path directory) {
    directory_ = std::move(directory);
    cache_.clear();
  }
  void SetMemoryFile(const std::string& name, std::vector<uint8_t> bytes);
  // Opens a file of the data directory. On failure returns nothing and sets error to the
  // DOS code (2 when the file does not exist, 5 when it cannot be read).
  std::optional<DataFile> Open(std::string_view name, uint16_t& error) const;

  // The run-time error report: "Runtime error NNN at SSSS:OOOO." on the console, and the
  // host told the RunTimeError event (with the data file being read and the loader's own
  // words on the fault, when it gave any); then the program ends with the code as its
  // exit status.
  [[noreturn]] void RunTimeError(uint16_t code, uint32_t place, std::string_view file,
                                 std::string_view cause = {});
  // Ends the program with an exit status (function 4Ch).
  [[noreturn]] void Exit(int status);

 private:
  Machine& machine_;
  std::filesystem::path directory_ = ".";
  std::map<std::string, std::vector<uint8_t>, std::less<>> memory_files_;
  mutable std::map<std::string, std::vector<uint8_t>, std::less<>> cache_;
};

// The runtime's report of a run-time error, as the console shows it (without the line end):
// "Runtime error 100 at 0C38:0078.".
std::string RunTimeErrorReport(uint16_t code, uint32_t place);

// Code page 437 text to UTF-8.
std::string Cp437ToUtf8(std::string_view cp437);

}  // namespace platform
