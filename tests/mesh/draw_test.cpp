// Face set-up: the near test's margins, projection and its truncation, half the list,
// the orientation test and the per-face light-map choice.
#include "mesh/draw.h"

#include <gtest/gtest.h>

#include <memory>

namespace mesh {
namespace {

class DrawMeshTest : public ::testing::Test {
 protected:
  DrawMeshTest() {
    maps->One.fill(5);
    maps->Two.fill(6);
    mesh.Distance = -450;
    mesh.CentreX = 160;
    mesh.CentreY = 100;
    mesh.VertexCount = 7;
    mesh.RotatedVertices.assign(7, Vector3{});
    mesh.RotatedNormals.assign(7, Vector3{});
  }

  // Face n (1-based) made of vertices 3n - 3 .. 3n - 1: a large triangle around the
  // centre at depths z0, z1, z2 whose normals' z sum to facing.
  void SetFace(int n, int16_t z0, int16_t z1, int16_t z2, int16_t facing = -300) {
    const uint16_t k = static_cast<uint16_t>(3 * n - 3);
    mesh.RotatedVertices[k] = {-100, -100, z0};
    mesh.RotatedVertices[k + 1] = {100, -100, z1};
    mesh.RotatedVertices[k + 2] = {0, 100, z2};
    mesh.RotatedNormals[k] = {0, 0, static_cast<int16_t>(facing - 20)};
    mesh.RotatedNormals[k + 1] = {0, 0, 10};
    mesh.RotatedNormals[k + 2] = {0, 0, 10};
    list.Entry(n) = Face{k, static_cast<uint16_t>(k + 1), static_cast<uint16_t>(k + 2)};
    if (mesh.FaceCount < n) mesh.FaceCount = static_cast<uint16_t>(n);
  }

  int Drawn(uint8_t value) const {
    int count = 0;
    for (size_t i = 0; i < 64000; ++i) count += (*frame)[i] == value;
    return count;
  }
  bool Draws(uint8_t half = 0) {
    frame->fill(0);
    DrawMesh(mesh, list, *frame, *maps, half, 0, 0, 0);
    return Drawn(0) < 64000;
  }

  Mesh mesh;
  DrawList list;
  std::unique_ptr<platform::Area> frame = std::make_unique<platform::Area>();
  std::unique_ptr<video::LightMaps> maps = std::make_unique<video::LightMaps>();
};

TEST_F(DrawMeshTest, NearTestMargins) {
  // Distance + 20 = -430 rejects as vertex 0 or 1, passes as vertex 2; -440 rejects there.
  struct Case {
    int16_t z0, z1, z2;
    bool drawn;
  };
  const Case cases[] = {{-429, -429, -439, true}, {-430, 0, 0, false}, {0, -430, 0, false},
                        {0, 0, -430, true},       {0, 0, -440, false}, {0, 0, -439, true}};
  for (const Case& c : cases) {
    SetFace(1, c.z0, c.z1, c.z2);
    EXPECT_EQ(Draws(), c.drawn) << c.z0 << " " << c.z1 << " " << c.z2;
  }
}

TEST_F(DrawMeshTest, ProjectionTruncatesTowardZeroAndRefusesWhatDoesNotFit) {
  mesh.Distance = -300;
  struct Case {
    Vector3 p;
    bool fits;
    int x, y;
  };
  const Case cases[] = {
      {{-1, 1, 0}, true, 160, 100},  // -256 div 300 = 0
      {{-2, 2, 0}, true, 159, 101},  // -512 div 300 = -1
      {{300, -600, 0}, true, 416, -412},
      {{1407, 0, -289}, true, 160 + 32744, 100},  // d = 11: 32,744 fits
      {{1408, 0, -289}, false, 0, 0},             // 32,768 does not
      {{0, -1409, -289}, false, 0, 0},
      {{0, 0, -300}, false, 0, 0},  // d = 0
  };
  for (const Case& c : cases) {
    ScreenVertex s;
    ASSERT_EQ(ProjectVertex(mesh, c.p, Vector3{-3, 200, 0}, s), c.fits) << c.p.x << "," << c.p.y;
    if (!c.fits) continue;
    EXPECT_EQ(s, (ScreenVertex{static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), 125, 328}));
  }
}

TEST_F(DrawMeshTest, HalfDrawsTheFartherHalfOfTheList) {
  SetFace(1, 0, 0, 0);
  EXPECT_TRUE(Draws(0));
  EXPECT_FALSE(Draws(1));  // F = 1: 1 div 2 = 0 faces
  SetFace(2, -429, -429, -429);
  SetFace(1, -430, 0, 0);  // entry 1 rejected, entry 2 not reached with half
  EXPECT_FALSE(Draws(1));
  EXPECT_TRUE(Draws(0));
}

TEST_F(DrawMeshTest, OrientationSum99DrawsAnd100DoesNot) {
  SetFace(1, 0, 0, 0, 99);
  EXPECT_TRUE(Draws());
  SetFace(1, 0, 0, 0, 100);
  EXPECT_FALSE(Draws());
  SetFace(1, 0, 0, 0);
  mesh.RotatedNormals[0].z = -32000;  // -32,990 wraps to 32,546: not drawn
  mesh.RotatedNormals[1].z = -1000;
  EXPECT_FALSE(Draws());
}

TEST_F(DrawMeshTest, LightMapChoicePerFace) {
  SetFace(1, 0, 0, 0);
  // choose off: the current map whatever it is.
  maps->CurrentLightMap = 2;
  frame->fill(0);
  DrawMesh(mesh, list, *frame, *maps, 0, 0, 0, 0);
  EXPECT_GT(Drawn(6), 0);
  EXPECT_EQ(maps->CurrentLightMap, 2);

  // mask 0: every face takes LightMap 1.
  frame->fill(0);
  DrawMesh(mesh, list, *frame, *maps, 0, 1, 2, 0);
  EXPECT_GT(Drawn(5), 0);
  EXPECT_EQ(Drawn(6), 0);
  EXPECT_EQ(maps->CurrentLightMap, 1);

  // slot 1 (index 1, odd) with mask 1: LightMap 1; slot 0 (index 0, even): LightMap 2.
  struct Case {
    uint8_t slot, mask, map;
  };
  const Case cases[] = {{1, 1, 1}, {0, 1, 2}, {2, 2, 1}, {2, 3, 2}, {1, 3, 2}};
  for (const Case& c : cases) {
    maps->CurrentLightMap = c.map == 1 ? 2 : 1;
    frame->fill(0);
    DrawMesh(mesh, list, *frame, *maps, 0, 1, c.slot, c.mask);
    EXPECT_EQ(maps->CurrentLightMap, c.map) << int{c.slot} << " " << int{c.mask};
    EXPECT_GT(Drawn(c.map == 1 ? 5 : 6), 0);
  }
}

TEST_F(DrawMeshTest, ChoiceIsMadeBeforeTheOrientationTestButAfterTheNearTest) {
  SetFace(1, 0, 0, 0, 100);  // turned away, index 0 even: LightMap 2
  maps->CurrentLightMap = 1;
  DrawMesh(mesh, list, *frame, *maps, 0, 1, 0, 1);
  EXPECT_EQ(maps->CurrentLightMap, 2);
  SetFace(1, -430, 0, 0);  // too near: no choice
  DrawMesh(mesh, list, *frame, *maps, 0, 1, 1, 1);
  EXPECT_EQ(maps->CurrentLightMap, 2);
  // A corner beyond 16 bits: the face is left out, the choice still made.
  SetFace(1, 0, 0, 0);
  mesh.RotatedVertices[0] = {-30000, -100, -400};
  frame->fill(0);
  DrawMesh(mesh, list, *frame, *maps, 0, 1, 1, 1);
  EXPECT_EQ(maps->CurrentLightMap, 1);
  EXPECT_EQ(Drawn(0), 64000);
}

}  // namespace
}  // namespace mesh
