// `quaxel inspect` for objects: the kind of a file, the report and its problems, the
// option texts, and the frame written as a PNG of the back buffer's bytes.
#include "host/tools/file_report.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "tests/mesh/object_file.h"
#include "tests/player/module_builder.h"
#include "host/run/run.h"
#include "tests/scratch.h"

namespace host {
namespace {

using mesh::Face;
using mesh::Vector3;

// One triangle facing the viewer, its normals (nx, 0, -100) at every corner.
std::vector<uint8_t> Triangle(int16_t nx = 0, uint16_t last_index = 2) {
  const Vector3 n{nx, 0, -100};
  return mesh::testing::ObjectFile({{-100, -100, 0}, {100, -100, 0}, {0, 100, 0}, {0, 0, 0}},
                                   {{0, 1, last_index}}, {n, n, n, n});
}

class InspectTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = dir / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  int Run(InspectOptions options) {
    out.str("");
    err.str("");
    return RunInspect(options, out, err);
  }
  // The pixels of an 8-bit indexed PNG, as stored.
  std::vector<uint8_t> ReadIndexed(const std::filesystem::path& path, int& width, int& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.string().c_str()));
    image.format = PNG_FORMAT_RGB_COLORMAP;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    std::vector<uint8_t> colormap(PNG_IMAGE_COLORMAP_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, colormap.data()));
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return pixels;
  }

  void SetUp() override { ASSERT_FALSE(dir.empty()); }

  testing_scratch::ScratchDirectory scratch{"inspect"};
  const std::filesystem::path& dir = scratch.Path();
  std::ostringstream out, err;
};

TEST_F(InspectTest, TellsTheKindOfAFile) {
  std::vector<uint8_t> pcx(200, 0);
  pcx[0] = 0x0A;
  pcx[2] = 1;
  std::vector<uint8_t> module(1200, 0);
  std::copy_n("M.K.", 4, module.begin() + 1080);
  const std::vector<uint8_t> noise(300, 0x41);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    FileKind kind;
  };
  const std::vector<uint8_t> triangle = Triangle();
  const Case cases[] = {
      {"ja.pcx", pcx, FileKind::Picture},       {"song", module, FileKind::Module},
      {"1", noise, FileKind::Module},           {"7", noise, FileKind::Object},
      {"cube.obj", triangle, FileKind::Object}, {"noise.bin", noise, FileKind::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(DetectKind(c.name, c.bytes), c.kind) << c.name;
}

TEST_F(InspectTest, ReportsAnObjectAndItsProblems) {
  const auto path = Write("triangle", Triangle(-60));
  EXPECT_EQ(Run({.File = path}), 0) << err.str();
  const std::string report = out.str();
  for (const char* line :
       {"object: 4 vertex records (3 usable), 1 faces", "bounds: x -100..100, y -100..100, z 0..0",
        "normal lengths: min 116.6, mean 116.6, max 116.6", "face indexes: 0..2",
        "problems: none"}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
  }

  auto bad = Triangle(0, 3);                     // index 3 is record V
  bad.pop_back();                                // and one byte short
  EXPECT_EQ(Run({.File = Write("4", bad)}), 1);  // named as the demo names objects
  for (const char* line : {"problems: 2", "face 1 uses vertex index 3; valid indexes are 0..2",
                           "ends 1 bytes early"}) {
    EXPECT_NE(out.str().find(line), std::string::npos) << line << "\n" << out.str();
  }
}

TEST_F(InspectTest, ParsesFrameAndChoiceOptions) {
  FrameRequest request;
  std::string error;
  ASSERT_TRUE(ParseFrameAngles("90,20,1", request, error));
  EXPECT_EQ(request.ObjectAngles, (std::array<int16_t, 3>{90, 20, 1}));
  EXPECT_EQ(request.NormalAngles, (std::array<int16_t, 3>{90, 20, 1}));
  ASSERT_TRUE(ParseFrameAngles("0,360,5,7,8,9", request, error));
  EXPECT_EQ(request.NormalAngles, (std::array<int16_t, 3>{7, 8, 9}));
  for (const char* bad : {"1,2", "1,2,3,4", "361,0,0", "-1,0,0", "a,b,c", "1,,3", ""}) {
    EXPECT_FALSE(ParseFrameAngles(bad, request, error)) << bad;
  }
  ASSERT_TRUE(ParseChoice("2,255", request, error));
  EXPECT_TRUE(request.Choose);
  EXPECT_EQ(request.Slot, 2);
  EXPECT_EQ(request.Mask, 255);
  for (const char* bad : {"3,1", "0,256", "1", "0,1,2"})
    EXPECT_FALSE(ParseChoice(bad, request, error)) << bad;

  const auto path = Write("triangle", Triangle());
  EXPECT_EQ(Run({.File = path, .Png = dir / "f.png", .Frame = "400,0,0"}), kExitUsage);
  EXPECT_EQ(Run({.File = path, .Frame = "0,0,0"}), kExitUsage);  // nowhere to write it
}

TEST_F(InspectTest, FrameIsTheBackBufferAsDrawn) {
  // Normals (-20, 0, -100) read texel (108, 128), 19 texels from the spot's centre.
  const auto path = Write("triangle", Triangle(-20));
  struct Case {
    InspectOptions options;
    uint8_t value;
  };
  const Case cases[] = {
      {{.File = path, .Png = dir / "spot.png", .Frame = "0,0,0"}, 1500 / 19},
      {{.File = path, .Png = dir / "cone.png", .Frame = "0,0,0", .Cone = true}, 128 - 19},
      // Slot 0 holds index 0, even: mask 1 takes LightMap 2.
      {{.File = path, .Png = dir / "two.png", .Frame = "0,0,0", .Choose = "0,1"}, 128 + 1500 / 19},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run(c.options), 0) << err.str();
    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = ReadIndexed(*c.options.Png, width, height);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 200);
    EXPECT_EQ(pixels[100 * 320 + 160], c.value);
    EXPECT_EQ(pixels[0], 0);

    auto frame = std::make_unique<platform::Area>();
    FrameRequest request;
    std::string error;
    request.LightMapMode = c.options.Cone ? 0 : 1;
    if (!c.options.Choose.empty()) {
      ASSERT_TRUE(ParseChoice(c.options.Choose, request, error));
    }
    ASSERT_TRUE(RenderObjectFrame(Triangle(-20), request, *frame, error)) << error;
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), frame->begin()));
  }
  // The far-away viewer sees a smaller triangle.
  ASSERT_EQ(Run({.File = path, .Png = dir / "far.png", .Frame = "0,0,0", .Distance = -4000}), 0);
  int width = 0, height = 0;
  const auto far = ReadIndexed(dir / "far.png", width, height);
  EXPECT_EQ(far[100 * 320 + 160], 1500 / 19);
  EXPECT_EQ(far[60 * 320 + 120], 0);
}

TEST_F(InspectTest, ContactSheetAndViewingPalette) {
  const auto path = Write("triangle", Triangle());
  ASSERT_EQ(Run({.File = path, .Png = dir / "sheet.png"}), 0) << err.str();
  int width = 0, height = 0;
  const auto sheet = ReadIndexed(dir / "sheet.png", width, height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 600);
  EXPECT_EQ(sheet[100 * 1280 + 160], 127);  // first cell: the triangle seen unturned

  const auto palette = ViewingPalette();
  EXPECT_EQ(palette[3 * 127], 53 * 4 + 53 / 16);
  EXPECT_EQ(palette[3 * 255 + 2], 53 * 4 + 53 / 16);
  EXPECT_EQ(palette[3 * 64 + 1], 30 * 4 + 30 / 16);
  EXPECT_EQ(palette[3 * 128], 0);
  EXPECT_EQ(palette[3 * 1], 0);
}

// A module's picture: its form and order list, then a strip a sample, each column of the
// waveform its share of the data, the loop shaded.
TEST_F(InspectTest, ModuleSheetDrawsEachSampleAndItsLoop) {
  testing_module::Module module;
  // 632 bytes, one a column: +100 for the first half, -100 for the second.
  std::vector<uint8_t> data(632, 100);
  std::fill(data.begin() + 316, data.end(), static_cast<uint8_t>(-100));
  module.Samples = {{316, 0, 64, 0, 0, data}, {316, 0, 64, 158, 158, data}};
  const auto path = Write("song.mod", module.Bytes());
  ASSERT_EQ(Run({.File = path, .Png = dir / "song.png"}), 0) << err.str();
  EXPECT_NE(out.str().find("samples drawn to " + (dir / "song.png").string()), std::string::npos);

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "song.png").c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  // Two lines of text, then two strips of a label line, 44 rows of waveform and a gap.
  ASSERT_EQ(image.width, 640u);
  ASSERT_EQ(image.height, 4u + 2 * 8 + 4 + 2 * (8 + 44 + 4));
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * 640 + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const int wave_top = 24 + 8, middle = wave_top + 22;
  const std::vector<int> wave = {120, 220, 140}, loop_wave = {150, 190, 255};
  EXPECT_EQ(at(4 + 10, middle - 100 * 21 / 128), wave);   // +100
  EXPECT_EQ(at(4 + 400, middle + 100 * 21 / 128), wave);  // -100
  EXPECT_EQ(at(4 + 10, middle), (std::vector<int>{70, 70, 80}));
  // The second sample loops over its second half.
  const int second = wave_top + 56;
  EXPECT_EQ(at(4 + 10, second), (std::vector<int>{28, 28, 36}));
  EXPECT_EQ(at(4 + 400, second), (std::vector<int>{28, 28, 64}));
  EXPECT_EQ(at(4 + 400, second + 22 + 100 * 21 / 128), loop_wave);
}

// A PNG that cannot be made or written: status 73 for objects, pictures and modules alike;
// a device or a link the user pointed at stays as it was.
TEST_F(InspectTest, APngThatCannotBeWrittenEndsWithItsStatusAndLeavesTheUsersLinks) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  std::vector<uint8_t> pcx(128, 0);  // 1 x 1, 8 bits, one plane of one byte a line
  pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[65] = 1, pcx[66] = 1;
  pcx.push_back(7);
  pcx.push_back(0x0C);
  pcx.resize(pcx.size() + 768, 0);
  testing_module::Module module;
  module.Samples = {{8, 0, 64, 0, 0, std::vector<uint8_t>(16, 50)}};
  const std::filesystem::path files[] = {Write("triangle", Triangle()), Write("ja.pcx", pcx),
                                         Write("song.mod", module.Bytes())};
  const std::filesystem::path link = dir / "full.png";
  std::filesystem::create_symlink("/dev/full", link);
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    ASSERT_EQ(Run({.File = file, .Png = dir / "picture.png"}), 0) << err.str();
    EXPECT_EQ(Run({.File = file, .Png = dir / "no-such-dir" / "a.png"}), kExitCantCreate);
    EXPECT_NE(err.str().find("cannot create " + (dir / "no-such-dir" / "a.png").string()),
              std::string::npos)
        << err.str();
    EXPECT_EQ(Run({.File = file, .Png = link}), kExitCantCreate);
    EXPECT_EQ(err.str(), "quaxel inspect: cannot write " + link.string() + ": No space left on device\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
  }
}

// A sample's name goes to the terminal without the control bytes a file may put in it.
TEST_F(InspectTest, ModuleNamesReachTheTerminalWithoutControlBytes) {
  testing_module::Module module;
  module.Samples = {{8, 0, 64, 0, 0, std::vector<uint8_t>(16, 50)}};
  std::vector<uint8_t> bytes = module.Bytes();
  const std::string name = "\x1b[2Jbass\x07\x9b";
  std::copy(name.begin(), name.end(), bytes.begin() + 20);  // sample 1's name
  ASSERT_EQ(Run({.File = Write("song.mod", bytes)}), 0) << err.str();
  EXPECT_NE(out.str().find("sample  1  [2Jbass  "), std::string::npos) << out.str();
  for (const char c : out.str()) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int{c};
}

TEST_F(InspectTest, UnreadableAndUnknownFiles) {
  EXPECT_EQ(Run({.File = dir / "missing"}), kExitNoInput);
  EXPECT_NE(err.str().find("cannot read"), std::string::npos);
  EXPECT_EQ(Run({.File = Write("noise.bin", std::vector<uint8_t>(300, 0x41))}), 1);
  EXPECT_NE(err.str().find("not an object"), std::string::npos);
  // Named as the demo's module, but too short for its header: the loader's verdict.
  EXPECT_EQ(Run({.File = Write("1", std::vector<uint8_t>(300, 0))}), 1);
  EXPECT_NE(err.str().find("module not loaded: missing, shorter than its header"),
            std::string::npos);
}

}  // namespace
}  // namespace host
