// Turning vertices and normals: the plane and order of each step, the pivot, rounding
// toward minus infinity and the 16-bit wrap.
#include "mesh/rotate.h"

#include <gtest/gtest.h>

namespace mesh {
namespace {

class RotateTest : public ::testing::Test {
 protected:
  RotateTest() { BuildTrigTable(table); }

  // A Mesh whose one usable vertex and normal are both v (record V follows, unused).
  void Use(Vector3 v) {
    mesh.VertexCount = 2;
    mesh.Vertices = {v, Vector3{9, 9, 9}};
    mesh.Normals = mesh.Vertices;
    mesh.RotatedVertices.assign(2, Vector3{-7, -7, -7});
    mesh.RotatedNormals.assign(2, Vector3{-7, -7, -7});
  }

  TrigTable table;
  Mesh mesh;
};

TEST_F(RotateTest, TurnsInEachPlaneInOrder) {
  struct Case {
    int16_t alpha, beta, gamma;
    Vector3 in, out;
  };
  const Case cases[] = {
      {0, 0, 0, {1, 2, 3}, {1, 2, 3}},
      {180, 0, 0, {1, 2, 3}, {1, -2, -3}},
      {90, 0, 0, {1, 2, 3}, {1, -3, 2}},
      {0, 90, 0, {1, 2, 3}, {-2, 1, 3}},
      {0, 0, 90, {1, 2, 3}, {-3, 2, 1}},
      {90, 90, 90, {1, 2, 3}, {-2, 1, 3}},
      {360, 360, 360, {1, 2, 3}, {1, 2, 3}},
      // Rounding toward minus infinity at each step.
      {45, 0, 0, {0, 100, 0}, {0, 70, 70}},
      {45, 0, 0, {0, -100, 0}, {0, -71, -71}},
      {30, 45, 60, {100, -50, 25}, {58, 31, 93}},
      {359, 1, 181, {-7, 13, -200}, {4, 8, 201}},
      // A result beyond 16 bits keeps its low 16 bits.
      {0, 45, 0, {30000, 30000, 0}, {0, -23115, 0}},
  };
  for (const Case& c : cases) {
    Use(c.in);
    RotateVertices(mesh, table, c.alpha, c.beta, c.gamma);
    RotateNormals(mesh, table, c.alpha, c.beta, c.gamma);
    EXPECT_EQ(mesh.RotatedVertices[0], c.out) << c.alpha << " " << c.beta << " " << c.gamma;
    EXPECT_EQ(mesh.RotatedNormals[0], c.out) << c.alpha << " " << c.beta << " " << c.gamma;
    // Record V never takes part.
    EXPECT_EQ(mesh.RotatedVertices[1], (Vector3{-7, -7, -7}));
    EXPECT_EQ(mesh.RotatedNormals[1], (Vector3{-7, -7, -7}));
  }
}

TEST_F(RotateTest, PivotMovesVerticesOnlyAndWraps) {
  Use(Vector3{32767, 10, -5});
  mesh.PivotOffset = {1, -10, 5};
  RotateVertices(mesh, table, 0, 0, 0);
  RotateNormals(mesh, table, 0, 0, 0);
  EXPECT_EQ(mesh.RotatedVertices[0], (Vector3{-32768, 0, 0}));
  EXPECT_EQ(mesh.RotatedNormals[0], (Vector3{32767, 10, -5}));
}

TEST_F(RotateTest, NothingTurnsWithoutUsableRecords) {
  Use(Vector3{1, 2, 3});
  mesh.VertexCount = 1;
  RotateVertices(mesh, table, 90, 0, 0);
  RotateNormals(mesh, table, 90, 0, 0);
  EXPECT_EQ(mesh.RotatedVertices[0], (Vector3{-7, -7, -7}));
  EXPECT_EQ(mesh.RotatedNormals[0], (Vector3{-7, -7, -7}));
}

}  // namespace
}  // namespace mesh
