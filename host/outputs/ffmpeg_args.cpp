// ffmpeg's arguments.
#include "host/outputs/ffmpeg_args.h"

#include <cctype>
#include <numeric>

#include "platform/clock.h"

namespace host {

namespace {

std::string RateText(const RecordFormat& format) {
  return std::to_string(format.RateNum) + "/" + std::to_string(format.RateDen);
}

// ffmpeg's arguments for an encoder that reads 320 x 200 RGB frames at the refresh rate on
// its standard input and writes the picture alone, up to the container and file.
std::vector<std::string> EncoderArgs(const FrameSize& size, int threads, const RecordFormat& format) {
  // Displayed at 4:3 whatever the size: the sample aspect ratio makes up the difference.
  const int sar_num = 4 * size.Height, sar_den = 3 * size.Width;
  const int g = std::gcd(sar_num, sar_den);
  const std::string filter = "scale=" + std::to_string(size.Width) + ":" +
                             std::to_string(size.Height) + ":flags=neighbor" +
                             format.ScaleOptions + ",setsar=" + std::to_string(sar_num / g) +
                             "/" + std::to_string(sar_den / g);
  std::vector<std::string> args = {"-nostdin",    "-hide_banner",
                                   "-loglevel",   "error",
                                   "-f",          "rawvideo",
                                   "-pix_fmt",    "rgb24",
                                   "-video_size", "320x200",
                                   "-framerate",  RateText(format),
                                   "-i",          "pipe:0",
                                   "-map",        "0:v",
                                   "-vf",         filter};
  args.insert(args.end(), format.VideoCodec.begin(), format.VideoCodec.end());
  if (threads > 0) {
    args.insert(args.end(), {"-threads", std::to_string(threads)});
  }
  args.insert(args.end(), {"-flags:v", "+global_header+bitexact", "-fflags", "+bitexact"});
  return args;
}

// ffmpeg's concat list quoting: inside single quotes, a quote is '\''.
std::string ConcatQuoted(const std::string& name) {
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string FfmpegPath(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  return "file:" + absolute.lexically_normal().string();
}

uint64_t SamplesBefore(uint64_t n) {
  return n * platform::kAudioRate * kRecordRateDen / kRecordRateNum;
}

bool ChooseRecordFormat(const std::filesystem::path& file, bool lossless, RecordFormat& format,
                        std::string& error) {
  std::string ext = file.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The animation tuning suits flat areas of a few colours: 6 % smaller at equal quality
  // for 4 % more time than the plain veryfast preset on the whole show.
  // The quickest motion search (diamond, one refinement pass) costs nothing here: the
  // whole show at L took 29 % less of x264's CPU for 1.3 % more size and the same mean PSNR
  // (53.08 against 53.05 dB), the pictures being flat blocks of few colours.
  const std::vector<std::string> h264 = {"-c:v",      "libx264", "-preset", "veryfast",
                                         "-tune",     "animation", "-crf",  "16",
                                         "-x264-params", "me=dia:subme=1", "-pix_fmt", "yuv420p"};
  // A YUV picture is converted with the BT.709 matrix to the TV range and says so, so that
  // players turn it back into the palette's colours rather than guess.
  const std::vector<std::string> colour_tags = {"-color_primaries", "bt709", "-color_trc", "bt709",
                                                "-colorspace",      "bt709", "-color_range", "tv"};
  const std::string yuv_scale = ":out_color_matrix=bt709:out_range=tv";
  // VP9's better modes run at a fifth of real time at 1600 x 1200; its real-time mode keeps
  // a recording near the machine's pace.
  const std::vector<std::string> vp9_speed = {"-deadline", "realtime", "-cpu-used",     "8",
                                              "-row-mt",   "1",        "-tile-columns", "2"};
  std::vector<std::string> vp9 = {"-c:v", "libvpx-vp9", "-crf",     "24",
                                  "-b:v", "0",          "-pix_fmt", "yuv420p"};
  std::vector<std::string> vp9_lossless = {"-c:v", "libvpx-vp9", "-lossless",
                                           "1",    "-pix_fmt",   "gbrp"};
  vp9.insert(vp9.end(), vp9_speed.begin(), vp9_speed.end());
  vp9_lossless.insert(vp9_lossless.end(), vp9_speed.begin(), vp9_speed.end());
  const std::vector<std::string> flac = {"-c:a", "flac"};
  format.ScaleOptions.clear();
  format.Segmentable = false;
  if (ext == ".mp4") {
    format.Muxer = "mp4";
    format.Segmentable = true;
    if (lossless) {
      format.VideoCodec = {"-c:v", "libx264rgb", "-preset",  "veryfast",
                           "-qp",  "0",          "-pix_fmt", "rgb24"};
      format.AudioCodec = {"-c:a", "alac"};
      format.Description = "lossless H.264 RGB and ALAC";
    } else {
      format.VideoCodec = h264;
      format.AudioCodec = {"-c:a", "aac", "-b:a", "192k"};
      format.Description = "H.264 and AAC";
    }
    // The index at the front, so that players can start before the whole file is there.
    format.AudioCodec.insert(format.AudioCodec.end(), {"-movflags", "+faststart"});
  } else if (ext == ".mkv") {
    format.Muxer = "matroska";
    format.VideoCodec =
        lossless ? std::vector<std::string>{"-c:v", "ffv1", "-pix_fmt", "bgr0"} : h264;
    format.Segmentable = !lossless;
    format.AudioCodec = flac;
    format.Description = lossless ? "FFV1 and FLAC" : "H.264 and FLAC";
  } else if (ext == ".webm") {
    format.Muxer = "webm";
    format.VideoCodec = lossless ? vp9_lossless : vp9;
    format.AudioCodec = {"-c:a", "libvorbis", "-q:a", lossless ? "10" : "6"};
    format.Description = lossless ? "lossless VP9 RGB and Vorbis" : "VP9 and Vorbis";
  } else {
    error = file.string() + ": --record writes .mp4, .mkv or .webm files (through ffmpeg), or .gif, .webp or .apng";
    return false;
  }
  if (!lossless) {
    format.VideoCodec.insert(format.VideoCodec.end(), colour_tags.begin(), colour_tags.end());
    format.ScaleOptions = yuv_scale;
  }
  return true;
}

std::vector<std::string> PipeEncoderArgs(const FrameSize& size, int threads,
                                         const RecordFormat& format,
                                         const std::filesystem::path& part) {
  std::vector<std::string> args = EncoderArgs(size, threads, format);
  args.insert(args.end(), {"-f", "nut", "-y", FfmpegPath(part)});
  return args;
}

std::vector<std::string> StretchEncoderArgs(const FrameSize& size, int threads,
                                            const RecordFormat& format,
                                            const std::filesystem::path& part) {
  std::vector<std::string> args = EncoderArgs(size, threads, format);
  // Each stretch an MP4 that counts time in whole refreshes, so that the joins fall exactly
  // on the frames' times.
  const std::string ticks = std::to_string(format.RateNum);
  args.insert(args.end(), {"-f", "mp4", "-video_track_timescale", ticks, "-movie_timescale",
                           ticks, "-y", FfmpegPath(part)});
  return args;
}

std::vector<std::string> ProbeArgs(const RecordFormat& format) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "color=size=320x200:duration=0.1", "-map", "0:v"};
  args.insert(args.end(), format.VideoCodec.begin(), format.VideoCodec.end());
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

std::vector<std::string> SoundEncoderArgs(const RecordFormat& format,
                                          const std::filesystem::path& raw_sound,
                                          const std::filesystem::path& out) {
  // MP4 keeps AAC's and ALAC's priming as ffmpeg wrote it, FLAC its own file every sample.
  const std::string muxer = format.Muxer == "mp4" ? "mp4" : "flac";
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error",
                                   "-f", "s16le", "-ar", std::to_string(platform::kAudioRate),
                                   "-ac", "2", "-i", FfmpegPath(raw_sound), "-map", "0:a"};
  args.insert(args.end(), format.AudioCodec.begin(), format.AudioCodec.end());
  args.insert(args.end(), {"-flags:a", "+bitexact", "-fflags", "+bitexact", "-f", muxer, "-y",
                           FfmpegPath(out)});
  return args;
}

std::vector<std::string> MuxArgs(const RecordFormat& format, const MuxInputs& inputs) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-loglevel", "error"};
  if (inputs.Stretched) {
    args.insert(args.end(), {"-f", "concat", "-safe", "0", "-i", FfmpegPath(inputs.List)});
    args.insert(args.end(), {"-i", FfmpegPath(inputs.Audio), "-map", "0:v", "-map", "1:a", "-c", "copy"});
    // The concat reader places each stretch after the one before by durations in
    // microseconds, which can put a join a tick off the refresh grid. An MP4's picture
    // times are counted in ticks of 1/125,875 s, a whole number of refreshes each, so they
    // are put back on the grid (other containers keep the reader's milliseconds).
    if (format.Muxer == "mp4") {
      const std::string grid = std::to_string(kRecordRateDen);
      args.insert(args.end(), {"-bsf:v", "setts=pts=round(PTS/" + grid + ")*" + grid +
                                             ":dts=round(DTS/" + grid + ")*" + grid,
                               "-movflags", "+faststart"});
    }
  } else {
    args.insert(args.end(), {"-i", FfmpegPath(inputs.Video)});
    args.insert(args.end(), {"-f", "s16le", "-ar", std::to_string(platform::kAudioRate),
                             "-ac", "2", "-i", FfmpegPath(inputs.RawSound), "-map", "0:v", "-map", "1:a",
                             "-c:v", "copy"});
    args.insert(args.end(), format.AudioCodec.begin(), format.AudioCodec.end());
  }
  // An MP4 counts the picture's time in whole frames, so that every frame lasts the same.
  if (format.Muxer == "mp4") {
    args.insert(args.end(), {"-video_track_timescale", std::to_string(format.RateNum)});
  }
  args.insert(args.end(),
              {"-map_metadata", "-1", "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a",
               "+bitexact", "-f", format.Muxer, "-y", FfmpegPath(inputs.Output)});
  return args;
}

std::string ConcatList(const std::vector<std::filesystem::path>& parts) {
  std::string list;
  for (const auto& part : parts) list += "file " + ConcatQuoted(FfmpegPath(part)) + "\n";
  return list;
}

}  // namespace host
