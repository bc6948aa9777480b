// Hostile object files: truncation at every block, counts at and past their limits, face
// indexes out of range, and reloads larger than the arrays. Each loaded object is also turned,
// sorted and drawn from several views; the load's peak allocation is held to the file's size.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_meter.h"
#include "fuzz/harness.h"
#include "mesh/mesh.h"
#include "platform/machine.h"
#include "tests/mesh/object_file.h"
#include "tests/support/console_host.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mesh::Face;
using mesh::testing::ObjectFile;
using mesh::testing::Records;

constexpr int kLoads = fuzzing::kLoaded;
constexpr int kReadError = 100;
constexpr int kRangeError = mesh::kRangeCheckError;
constexpr int kOverflow = mesh::kArithmeticOverflowError;

// Four usable vertices (five records) and four faces: 107 bytes.
Bytes Tetrahedron(std::vector<Face> faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {1, 3, 2}}) {
  return ObjectFile(Records(5, 40), faces, Records(5, -30));
}
Bytes Cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}
// A file of zeros of the complete size for the counts, or of size bytes.
Bytes Counts(uint16_t v, uint16_t f, size_t size = 0) {
  Bytes b(size != 0 ? size : mesh::ObjectFileBytes(v, f), 0);
  b[21] = static_cast<uint8_t>(v);
  b[22] = static_cast<uint8_t>(v >> 8);
  b[23] = static_cast<uint8_t>(f);
  b[24] = static_cast<uint8_t>(f >> 8);
  return b;
}

struct ObjectCase {
  std::string Name;
  std::function<Bytes()> File;
  int Status;  // kLoads or the run-time error the load stops the program with
};
void PrintTo(const ObjectCase& c, std::ostream* os) {
  *os << c.Name;
}

const std::vector<ObjectCase>& Cases() {
  static const std::vector<ObjectCase> cases = {
      // Truncation at every field and block of the 107-byte tetrahedron (V 5, F 4).
      {"EmptyFile", [] { return Bytes{}; }, kReadError},
      {"CutInTheVertexCount", [] { return Cut(Tetrahedron(), 22); }, kReadError},
      {"CutInTheFaceCount", [] { return Cut(Tetrahedron(), 24); }, kReadError},
      {"CountsOnly", [] { return Cut(Tetrahedron(), 25); }, kReadError},
      {"CutInTheVertexBlock", [] { return Cut(Tetrahedron(), 25 + 30 - 1); }, kReadError},
      {"CutInTheFaceBlock", [] { return Cut(Tetrahedron(), 25 + 30 + 24 - 1); }, kReadError},
      {"CutInTheNormalBlock", [] { return Cut(Tetrahedron(), 107 - 1); }, kReadError},
      {"CompleteWithoutTheLastNormal", [] { return Tetrahedron(); }, kLoads},
      {"NothingAtAll", [] { return Counts(0, 0, 25); }, kLoads},
      {"OnlyTheUnusedVertex", [] { return Counts(1, 0); }, kLoads},

      // Counts at and past their limits.
      {"VertexCount65535", [] { return Counts(65535, 1, 64); }, kOverflow},
      {"FaceCount65535", [] { return Counts(3, 65535, 64); }, kOverflow},
      {"LargestVertexCount", [] { return Counts(10918, 0); }, kLoads},
      {"VertexCountOnePastTheOffsets", [] { return Counts(10919, 0, 64); }, kOverflow},
      {"VerticesAndFacesPastTheOffsets", [] { return Counts(5000, 5919, 64); }, kOverflow},
      {"Faces6002", [] { return Counts(3, 6002); }, kLoads},
      {"Faces6003", [] { return Counts(3, 6003); }, kRangeError},
      {"LargestCountsClaimedByATinyFile", [] { return Counts(4000, 6002, 29); }, kReadError},

      // Face indexes.
      {"FaceOnTheUnusedLastVertex",
       [] {
         return Tetrahedron({{0, 1, 2}, {4, 1, 2}});
       },
       kRangeError},
      {"FaceIndex65535",
       [] {
         return Tetrahedron({{0, 1, 65535}});
       },
       kRangeError},
      {"LastFaceOutOfRange",
       [] {
         return Tetrahedron({{0, 1, 2}, {1, 2, 5}});
       },
       kRangeError},
      {"FaceWithoutAnyUsableVertex", [] { return Counts(1, 1); }, kRangeError},
      {"FaceWithoutVertexRecords", [] { return Counts(0, 1, 64); }, kRangeError},
      {"DegenerateFaces",
       [] {
         return Tetrahedron({{0, 0, 0}, {3, 3, 3}, {1, 1, 2}});
       },
       kLoads},
      {"ExtremeCoordinates",
       [] {
         return ObjectFile(
             {{32767, 32767, 32767}, {-32768, -32768, -32768}, {32767, -32768, 0}, {0, 0, 0}},
             {{0, 1, 2}, {2, 1, 0}},
             {{-32768, 32767, -32768}, {32767, 32767, 32767}, {-32768, -32768, -32768}, {0, 0, 0}});
       },
       kLoads},
  };
  return cases;
}

// What the demo writes on the console (the loader's reports).
using ConsoleHost = support::ConsoleHost;

int StatusOf(const std::function<void()>& operation) {
  try {
    operation();
  } catch (const platform::ProgramExit& exit) {
    return exit.Status;
  }
  return kLoads;
}

class HostileObject : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(HostileObject, LoadsOrStopsAsFoundAndDrawsFromEveryView) {
  const ObjectCase& c = GetParam();
  const Bytes file = c.File();
  ConsoleHost host;
  platform::Machine machine(host);
  machine.dos.SetMemoryFile("2", file);
  mesh::Mesh m;
  hostile::StartMeasuring();
  const int status = StatusOf([&] { mesh::LoadMesh(machine, m, "2"); });
  // Arrays are sized from counts that the format bounds, never from a length field.
  EXPECT_LE(hostile::PeakBytesSinceStart(), 2 * file.size() + (512u << 10));
  EXPECT_EQ(status, c.Status) << host.text;
  if (status != kLoads) {
    EXPECT_NE(host.text.find("Runtime error " + std::to_string(status)), std::string::npos)
        << host.text;
  }
  // The same file through the whole pipeline, loaded and as a reload.
  EXPECT_EQ(fuzzing::ExerciseObject(file.data(), file.size()), c.Status);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileObject, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.Name; });

struct ReloadCase {
  std::string Name;
  std::function<Bytes()> File;  // reloaded into the tetrahedron's arrays (5 vertices, 4 faces)
  int Status;
};
void PrintTo(const ReloadCase& c, std::ostream* os) {
  *os << c.Name;
}

class HostileReload : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(HostileReload, FitsTheArraysOrStops) {
  const ReloadCase& c = GetParam();
  ConsoleHost host;
  platform::Machine machine(host);
  machine.dos.SetMemoryFile("2", Tetrahedron());
  machine.dos.SetMemoryFile("3", c.File());
  mesh::Mesh m;
  mesh::LoadMesh(machine, m, "2");
  EXPECT_EQ(StatusOf([&] { mesh::ReloadMesh(machine, m, "3"); }), c.Status) << host.text;
  // The arrays never change size.
  EXPECT_EQ(m.Vertices.size(), 5u);
  EXPECT_EQ(m.RotatedVertices.size(), 5u);
  EXPECT_EQ(m.Normals.size(), 5u);
  EXPECT_EQ(m.RotatedNormals.size(), 5u);
  EXPECT_EQ(m.Faces.size(), 4u);
  if (c.Status == kLoads) {
    // What the smaller object leaves of the arrays is zero.
    for (size_t n = m.FaceCount; n < m.Faces.size(); ++n) EXPECT_EQ(m.Faces[n], Face{}) << n;
    for (size_t n = m.VertexCount; n < m.Vertices.size(); ++n) {
      EXPECT_EQ(m.Vertices[n], mesh::Vector3{}) << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileReload,
    ::testing::Values(
        ReloadCase{"MoreVertices",
                   [] {
                     return ObjectFile(Records(6, 1), {{0, 1, 2}}, Records(6, 1));
                   },
                   kRangeError},
        ReloadCase{
            "MoreFaces",
            [] {
              return ObjectFile(Records(5, 1), std::vector<Face>(5, Face{0, 1, 2}), Records(5, 1));
            },
            kRangeError},
        ReloadCase{"CountsAtTheirMaximum", [] { return Counts(65535, 65535, 64); }, kOverflow},
        ReloadCase{"SameSize",
                   [] {
                     return Tetrahedron({{3, 2, 1}, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}});
                   },
                   kLoads},
        ReloadCase{"Smaller",
                   [] {
                     return ObjectFile(Records(3, 9), {{0, 1, 1}}, Records(3, 9));
                   },
                   kLoads},
        ReloadCase{"CutInItsFaces", [] { return Cut(Tetrahedron(), 70); }, kReadError},
        ReloadCase{"IndexOutOfRange",
                   [] {
                     return Tetrahedron({{0, 1, 9}});
                   },
                   kRangeError}),
    [](const auto& info) { return info.param.Name; });

}  // namespace
