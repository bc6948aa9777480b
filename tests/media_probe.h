// Test helpers shared by the recorder's and the whole show's tests: run a command and keep
// its output, and ask ffprobe and ffmpeg about a video file.
#pragma once

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/shell.h"

namespace media {

using support::Capture;  // the tests' one way to run a shell command and keep its output

inline std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// ffprobe's key=value lines for one stream ("v:0" or "a:0").
inline std::map<std::string, std::string> Probe(const std::filesystem::path& file,
                                                const std::string& stream) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(
      Capture("ffprobe -v error -count_packets -select_streams " + stream +
              " -show_entries stream=codec_name,width,height,r_frame_rate,avg_frame_rate,sample_aspect_ratio,"
              "nb_read_packets,duration,sample_rate,channels,color_space,color_range,color_primaries,"
              "color_transfer -of default=noprint_wrappers=1 " +
              Quote(file)));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

// What ffmpeg decodes from the file with the given output options, written to its output.
inline std::string Decode(const std::filesystem::path& file, const std::string& what) {
  return Capture("ffmpeg -v error -i " + Quote(file) + " " + what + " -");
}

}  // namespace media
