// The object loader: which bytes of the file land where, how short files stop the
// program, reloads into the arrays the first object sized, and the refused objects.
#include "mesh/mesh.h"

#include <gtest/gtest.h>

#include <string>

#include "object_file.h"
#include "platform/machine.h"
#include "tests/support/console_host.h"

namespace mesh {
namespace {

using testing::ObjectFile;
using testing::Records;

// Collects what the demo writes on the console.
using ConsoleHost = support::ConsoleHost;

// Each test gets its own machine, console host and mesh, so files registered with SetMemoryFile
// and text written to the host never carry over from one test to the next.
class LoaderTest : public ::testing::Test {
 protected:
  // Runs an operation that must stop the program; returns the exit status.
  template <typename F>
  int StatusOf(F&& operation) {
    // The program's stop arrives here as a ProgramExit exception, whose status is the run-time
    // error number. An exception of another type passes through and fails the test by itself.
    try {
      operation();
    } catch (const platform::ProgramExit& exit) {
      return exit.Status;
    }
    // FAIL() and the ASSERT macros need a function returning void, so the failure is recorded
    // without leaving, and the -1 that follows matches no status the tests expect.
    ADD_FAILURE() << "the program went on";
    return -1;
  }

  ConsoleHost host;
  // Members are built in declaration order, so host has to stay above machine, which takes it in
  // its constructor.
  platform::Machine machine{host};
  Mesh mesh;
};

TEST_F(LoaderTest, LoadsEveryRecordFromItsPlace) {
  const auto vertices = Records(4, 100);
  const auto normals = Records(4, -50);
  const std::vector<Face> faces = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}};
  machine.dos.SetMemoryFile("2", ObjectFile(vertices, faces, normals));
  // Set to something other than zero so that the check after the load shows LoadMesh resets it;
  // ReloadMesh, tested further down, keeps it.
  mesh.PivotOffset = {1, 2, 3};
  LoadMesh(machine, mesh, "2");

  EXPECT_EQ(mesh.VertexCount, 4);
  EXPECT_EQ(mesh.FaceCount, 3);
  EXPECT_EQ(mesh.PivotOffset, Vector3{});
  ASSERT_EQ(mesh.Vertices.size(), 4u);
  ASSERT_EQ(mesh.Faces.size(), 3u);
  // Four records give three usable vertices, so only indexes 0 to 2 are compared in full; index 3
  // is the partly read last record.
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(mesh.Vertices[n], vertices[n]) << n;
    EXPECT_EQ(mesh.Normals[n], normals[n]) << n;
  }
  // Record V: only its first value is read, of the normal nothing.
  EXPECT_EQ(mesh.Vertices[3], (Vector3{vertices[3].x, 0, 0}));
  EXPECT_EQ(mesh.Normals[3], Vector3{});
  // The last face is put together from the face block and the normal block.
  for (size_t n = 0; n < 3; ++n) EXPECT_EQ(mesh.Faces[n], faces[n]) << n;
  EXPECT_EQ(mesh.RotatedVertices, std::vector<Vector3>(4));
  EXPECT_EQ(mesh.RotatedNormals, std::vector<Vector3>(4));
}

TEST_F(LoaderTest, TheCompleteFileEndsWithoutTheLastNormal) {
  // 23 + 12V + 6F bytes load; one byte less stops with a disk read error.
  auto bytes = ObjectFile(Records(3, 7), {{0, 1, 1}}, Records(3, 9));
  // With V = 3 and F = 1 this is 23 + 36 + 6 = 65 bytes, so the shortened file below has 64.
  ASSERT_EQ(bytes.size(), ObjectFileBytes(3, 1));
  machine.dos.SetMemoryFile("2", bytes);
  LoadMesh(machine, mesh, "2");
  EXPECT_EQ(mesh.Faces[0], (Face{0, 1, 1}));

  bytes.pop_back();
  machine.dos.SetMemoryFile("3", bytes);
  EXPECT_EQ(StatusOf([&] { LoadMesh(machine, mesh, "3"); }), 100);
  EXPECT_NE(host.text.find("Runtime error 100 at "), std::string::npos) << host.text;
}

TEST_F(LoaderTest, MissingOrTruncatedFilesStopTheProgram) {
  // No file "9" was registered, so the stop comes from opening it (status 2) and not from reading
  // it (status 100).
  EXPECT_EQ(StatusOf([&] { LoadMesh(machine, mesh, "9"); }), 2);
  // V lies in bytes 21 and 22 and F in bytes 23 and 24, counted from zero, so 22 and 24 bytes each
  // end after the low byte of a count.
  const size_t sizes[] = {0, 22, 24};  // no V, no F
  for (size_t size : sizes) {
    machine.dos.SetMemoryFile("2", std::vector<uint8_t>(size, 0));
    EXPECT_EQ(StatusOf([&] { LoadMesh(machine, mesh, "2"); }), 100) << size;
  }
  // 25 bytes of zero counts are a complete, empty object.
  machine.dos.SetMemoryFile("2", std::vector<uint8_t>(25, 0));
  LoadMesh(machine, mesh, "2");
  EXPECT_EQ(mesh.VertexCount, 0);
  EXPECT_EQ(mesh.FaceCount, 0);
}

TEST_F(LoaderTest, ReloadClearsTheOldObjectAndKeepsThePlacement) {
  machine.dos.SetMemoryFile(
      "2", ObjectFile(Records(6, 10), {{0, 1, 2}, {2, 3, 4}, {4, 0, 1}}, Records(6, 20)));
  machine.dos.SetMemoryFile("3", ObjectFile(Records(3, 30), {{1, 0, 1}}, Records(3, 40)));
  LoadMesh(machine, mesh, "2");
  // Filled with values other than zero, since a fresh load already leaves these arrays zero and
  // the clearing by ReloadMesh would not show.
  mesh.RotatedVertices.assign(6, Vector3{5, 5, 5});
  mesh.RotatedNormals.assign(6, Vector3{6, 6, 6});
  mesh.PivotOffset = {1, 2, 3};
  mesh.CentreX = 160;
  mesh.CentreY = 100;
  mesh.Distance = -450;
  ReloadMesh(machine, mesh, "3");

  EXPECT_EQ(mesh.VertexCount, 3);
  EXPECT_EQ(mesh.FaceCount, 1);
  // The arrays keep the first object's sizes, 6 and 3, while the counts drop to 3 and 1; code that
  // walks a reloaded mesh must go by the counts.
  ASSERT_EQ(mesh.Vertices.size(), 6u);  // capacity unchanged
  ASSERT_EQ(mesh.Faces.size(), 3u);
  const auto vertices = Records(3, 30);
  const auto normals = Records(3, 40);
  EXPECT_EQ(mesh.Vertices[0], vertices[0]);
  EXPECT_EQ(mesh.Vertices[1], vertices[1]);
  EXPECT_EQ(mesh.Vertices[2], (Vector3{vertices[2].x, 0, 0}));
  EXPECT_EQ(mesh.Normals[1], normals[1]);
  EXPECT_EQ(mesh.Faces[0], (Face{1, 0, 1}));
  // Entries 3 to 5 held the first object's records and lie past the new count, so zeros here show
  // that the old object was cleared and not just overwritten at the front.
  for (size_t n = 3; n < 6; ++n) {
    EXPECT_EQ(mesh.Vertices[n], Vector3{}) << n;
    EXPECT_EQ(mesh.Normals[n], Vector3{}) << n;
  }
  EXPECT_EQ(mesh.Faces[1], Face{});
  EXPECT_EQ(mesh.Faces[2], Face{});
  EXPECT_EQ(mesh.RotatedVertices, std::vector<Vector3>(6));
  EXPECT_EQ(mesh.RotatedNormals, std::vector<Vector3>(6));
  EXPECT_EQ(mesh.PivotOffset, (Vector3{1, 2, 3}));
  EXPECT_EQ(mesh.Distance, -450);

  FreeMesh(mesh);
  EXPECT_TRUE(mesh.Vertices.empty() && mesh.Faces.empty() && mesh.RotatedNormals.empty());
  EXPECT_EQ(mesh.VertexCount, 0);
  EXPECT_EQ(mesh.FaceCount, 0);
}

TEST_F(LoaderTest, ObjectsOutsideTheFormatAreRefusedNamingTheFile) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int status;
    const char* says;
  };
  // Each case breaks one limit. 6003 faces with 3 vertices need only 23 + 18 + 36,018 = 36,059
  // bytes of offset, so the face limit alone refuses them; 5920 faces are within that limit, but
  // 23 + 30,000 + 35,520 = 65,543 passes 65,535.
  const Case cases[] = {
      // Index 2 names record 3, which is record V of a three-record file.
      {"index beyond the usable vertices", ObjectFile(Records(3, 1), {{0, 1, 2}}, Records(3, 1)),
       201, "vertex index 2"},
      {"faces without usable vertices", ObjectFile(Records(1, 1), {{0, 0, 0}}, Records(1, 1)), 201,
       "no usable vertex"},
      {"more faces than the draw list holds",
       ObjectFile(Records(3, 1), std::vector<Face>(6003), Records(3, 1)), 201, "6003 faces"},
      {"offsets beyond 64 KB", ObjectFile(Records(10919, 1), {}, Records(10919, 1)), 215, "16-bit"},
      {"normal block offset beyond 64 KB",
       ObjectFile(Records(5000, 1), std::vector<Face>(5920), Records(5000, 1)), 215, "16-bit"},
  };
  for (const Case& c : cases) {
    // The host gathers text across loads, so without clearing it a message from an earlier case
    // could satisfy the searches below.
    host.text.clear();
    machine.dos.SetMemoryFile("7", c.bytes);
    Mesh fresh;
    EXPECT_EQ(StatusOf([&] { LoadMesh(machine, fresh, "7"); }), c.status) << c.name;
    EXPECT_NE(host.text.find("Object file \"7\""), std::string::npos) << c.name << host.text;
    EXPECT_NE(host.text.find(c.says), std::string::npos) << c.name << host.text;
    EXPECT_NE(host.text.find("Runtime error " + std::to_string(c.status) + " at "),
              std::string::npos)
        << c.name << host.text;
  }
}

TEST_F(LoaderTest, ReloadRefusesAnObjectLargerThanTheArrays) {
  machine.dos.SetMemoryFile("2", ObjectFile(Records(4, 1), {{0, 1, 2}, {2, 1, 0}}, Records(4, 1)));
  LoadMesh(machine, mesh, "2");
  const std::vector<Face> three_faces = {{0, 1, 2}, {2, 1, 0}, {1, 1, 1}};
  // File "5" has one vertex record too many and few enough faces; file "6" has matching vertices
  // and one face too many, so each limit is tested alone.
  machine.dos.SetMemoryFile("5", ObjectFile(Records(5, 1), {{0, 1, 2}}, Records(5, 1)));
  machine.dos.SetMemoryFile("6", ObjectFile(Records(4, 1), three_faces, Records(4, 1)));
  for (const char* name : {"5", "6"}) {
    host.text.clear();
    EXPECT_EQ(StatusOf([&] { ReloadMesh(machine, mesh, name); }), 201) << name;
    EXPECT_NE(host.text.find("do not fit"), std::string::npos) << host.text;
    // A refused reload leaves the array sizes as they were, which also lets the second file meet
    // the same limits as the first.
    EXPECT_EQ(mesh.Vertices.size(), 4u);
    EXPECT_EQ(mesh.Faces.size(), 2u);
  }
}

TEST(ObjectCounts, SixteenBitOffsetLimits) {
  // An offset may be at most 65,535. Without faces the vertex term 25 + 6V decides; with faces it
  // is 23 + 6V + 6F.
  EXPECT_EQ(CheckObjectCounts(10918, 0), CountFault::None);              // 25 + 6V = 65,533
  EXPECT_EQ(CheckObjectCounts(10919, 0), CountFault::OffsetOverflow);    // 65,539
  EXPECT_EQ(CheckObjectCounts(4000, 6002), CountFault::None);            // 23 + 6V + 6F = 60,035
  EXPECT_EQ(CheckObjectCounts(5000, 5918), CountFault::None);            // 65,531
  EXPECT_EQ(CheckObjectCounts(5000, 5919), CountFault::OffsetOverflow);  // 65,537
  // The offset would be 23 + 600 + 36,018 = 36,641, well inside 16 bits, so only the limit of 6002
  // faces can give this result.
  EXPECT_EQ(CheckObjectCounts(100, 6003), CountFault::TooManyFaces);
}

}  // namespace
}  // namespace mesh
