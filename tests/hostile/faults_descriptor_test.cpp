// Outputs named through an open descriptor (/dev/stdout, /dev/fd/N, "-"), as a shell hands
// them over: appended to a log with >>, into a pipe, into a process substitution >(...).
// Each is written in place through the descriptor: what the log held stays, a pipe gets
// the whole output, and a WAV that cannot seek back keeps the streaming sizes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/data_set.h"
#include "tests/support/process.h"
#include "output_checks.h"
#include "tests/scratch.h"

namespace {

using namespace std::chrono_literals;
using support::ChildProcess;
namespace fs = std::filesystem;

std::string Slurp(const fs::path& path) {
  const std::vector<uint8_t> b = hostile::ReadAll(path);
  return std::string(b.begin(), b.end());
}

enum class Output { Trace, Wav, PlayWav };
enum class Way { Append, Pipe, Substitution };

struct DescriptorCase {
  std::string Name;
  Output What;
  Way How;
  std::string Named;  // the name the output is given
};
void PrintTo(const DescriptorCase& c, std::ostream* os) {
  *os << c.Name;
}

// What the shell's command and its check look for: the output in the bytes captured.
std::string OutputOption(const DescriptorCase& c) {
  const std::string q = support::ProgramPath(), data = support::DataDirectory();
  switch (c.What) {
    case Output::Trace:
      return "'" + q + "' --headless --speed L --seed 1 --data '" + data + "' --trace " + c.Named;
    case Output::Wav:
      return "'" + q + "' --headless --speed L --seed 1 --data '" + data + "' --wav " + c.Named;
    case Output::PlayWav:
      return "'" + q + "' play '" + data + "/1' --seconds 3 --wav " + c.Named;
  }
  return "";
}

class DescriptorOutput : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorOutput, IsWrittenInPlaceThroughTheDescriptor) {
  const DescriptorCase& c = GetParam();
  const testing_scratch::ScratchDirectory scratch("descriptor-" + c.Name);
  const fs::path captured = scratch.Path() / "captured";
  const std::string to = "'" + captured.string() + "'";
  std::string command;
  switch (c.How) {
    case Way::Append:
      std::ofstream(captured) << "important\n";
      command = OutputOption(c) + " >> " + to;
      break;
    case Way::Pipe:
      command = "set -o pipefail; " + OutputOption(c) + " | cat > " + to;
      break;
    case Way::Substitution:
      // The substitution's process is waited for, so that it has written all it read.
      command = OutputOption(c) + "; s=$?; wait $!; exit $s";
      break;
  }
  if (c.How == Way::Substitution) {
    const size_t at = command.find("SUB");
    command.replace(at, 3, ">(cat > " + to + ")");
  }
  ChildProcess child({"/bin/bash", "-c", command}, support::Wiring::Pipes);
  ASSERT_EQ(child.Wait(180s), 0) << command << "\n" << child.Errors();

  std::string bytes = Slurp(captured);
  if (c.How == Way::Append) {
    ASSERT_EQ(bytes.rfind("important\n", 0), 0u) << "the log's earlier line is gone";
    bytes.erase(0, 10);
  }
  // Nothing but the output (the demo's text goes to standard error then).
  if (c.What == Output::Trace) {
    EXPECT_EQ(bytes.rfind("{\"t\":0.000002,\"event\":\"prompt\"", 0), 0u) << bytes.substr(0, 200);
    EXPECT_NE(bytes.find("\"event\":\"exit\""), std::string::npos);
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.size() > 1 && line.front() == '{' && line.back() == '}') << line;
    }
    return;
  }
  ASSERT_EQ(bytes.rfind("RIFF", 0), 0u) << bytes.substr(0, 200);
  const std::vector<uint8_t> wav(bytes.begin(), bytes.end());
  // Neither a pipe nor a file opened to append can seek back to the header.
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(hostile::Le32(wav, 4), 0xFFFFFFFFu);
  EXPECT_EQ(hostile::Le32(wav, 40), 0xFFFFFFFFu);
  if (c.What == Output::PlayWav) {
    // The whole of it: three seconds of 16-bit stereo at 44,100 Hz after the header.
    EXPECT_EQ(wav.size(), 44u + 3u * 44100u * 4u);
  } else {
    EXPECT_GT(wav.size(), 44u + 10u * 44100u * 4u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shell, DescriptorOutput,
    ::testing::Values(
        DescriptorCase{"TraceAppended", Output::Trace, Way::Append, "/dev/stdout"},
        DescriptorCase{"TraceIntoAPipe", Output::Trace, Way::Pipe, "/dev/stdout"},
        DescriptorCase{"TraceIntoASubstitution", Output::Trace, Way::Substitution, "SUB"},
        DescriptorCase{"WavAppended", Output::Wav, Way::Append, "/dev/stdout"},
        DescriptorCase{"WavIntoASubstitution", Output::Wav, Way::Substitution, "SUB"},
        DescriptorCase{"PlayWavAppended", Output::PlayWav, Way::Append, "-"},
        DescriptorCase{"PlayWavIntoAPipe", Output::PlayWav, Way::Pipe, "/dev/stdout"},
        DescriptorCase{"PlayWavIntoASubstitution", Output::PlayWav, Way::Substitution, "SUB"}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) { return info.param.Name; });

// Written to a regular file through standard output (`> out.wav`), a WAV can seek back:
// its sizes are the real ones.
TEST(DescriptorOutputWav, IntoAFileThroughStandardOutputGetsItsSizes) {
  const testing_scratch::ScratchDirectory scratch("descriptor-sized");
  const fs::path out = scratch.Path() / "out.wav";
  const std::string command = "'" + support::ProgramPath() + "' play '" + support::DataDirectory() +
                              "/1' --seconds 1 --wav /dev/stdout > '" + out.string() + "'";
  ChildProcess child({"/bin/bash", "-c", command}, support::Wiring::Pipes);
  ASSERT_EQ(child.Wait(180s), 0) << child.Errors();
  hostile::ExpectFinishedWav(out);
}

}  // namespace
