// Face set-up for the rasteriser: one pass over the sorted draw list.
#include "mesh/draw.h"

#include <vector>

namespace mesh {
namespace {

int16_t Add16(int16_t a, int16_t b) {
  return static_cast<int16_t>(a + b);
}

// (coordinate x 256) div d, truncating toward zero; false when the quotient needs more
// than 16 bits (the divider of the original cannot deliver it).
bool Project(int16_t coordinate, int16_t d, int16_t& quotient) {
  if (d == 0) return false;
  const int32_t q = (int32_t{coordinate} * 256) / d;
  if (q < -32768 || q > 32767) return false;
  quotient = static_cast<int16_t>(q);
  return true;
}

uint16_t SlotIndex(const Face& face, uint8_t slot) {
  switch (slot) {
    case 0:
      return face.i0;
    case 1:
      return face.i1;
    default:
      return face.i2;
  }
}

bool ProjectAt(const Placement& at, const Vector3& position, const Vector3& normal,
               ScreenVertex& out) {
  const int16_t d = static_cast<int16_t>(position.z - at.Distance);
  int16_t qx = 0, qy = 0;
  if (!Project(position.x, d, qx) || !Project(position.y, d, qy)) return false;
  out.x = Add16(qx, at.CentreX);
  out.y = Add16(qy, at.CentreY);
  out.u = Add16(normal.x, 128);
  out.v = Add16(normal.y, 128);
  return true;
}

}  // namespace

bool ProjectVertex(const Mesh& mesh, const Vector3& position, const Vector3& normal,
                   ScreenVertex& out) {
  return ProjectAt(PlacementOf(mesh), position, normal, out);
}

void DrawMesh(const Mesh& mesh, const DrawList& list, platform::Area& destination,
              video::LightMaps& maps, uint8_t half, uint8_t choose, uint8_t slot, uint8_t mask) {
  DrawMesh(mesh, PlacementOf(mesh), list, destination, static_cast<const video::LightMaps&>(maps),
           maps.CurrentLightMap, half, choose, slot, mask);
}

void DrawMesh(const Mesh& mesh, const Placement& at, const DrawList& list,
              platform::Area& destination, const video::LightMaps& maps, uint8_t& current,
              uint8_t half, uint8_t choose, uint8_t slot, uint8_t mask) {
  int count = half != 0 ? at.FaceCount / 2 : at.FaceCount;
  if (count > kMaxFaces) count = kMaxFaces;
  const int16_t near_first = Add16(at.Distance, 20);  // vertices 0 and 1
  const int16_t near_last = Add16(at.Distance, 10);   // vertex 2
  // Each vertex is projected at most once a call, when a face first needs it: its
  // projection depends only on the vertex, its normal and the object's place, which stay
  // the same through the call. 0: not yet, 1: projected, 2: does not project.
  const size_t vertices = mesh.RotatedVertices.size();
  std::vector<ScreenVertex> projections(vertices);
  std::vector<uint8_t> projection_state(vertices, 0);
  auto project = [&](uint16_t index, const Vector3& position, const Vector3& normal,
                     ScreenVertex& out) {
    if (index >= vertices) return ProjectAt(at, position, normal, out);
    uint8_t& state = projection_state[index];
    if (state == 0) state = ProjectAt(at, position, normal, projections[index]) ? 1 : 2;
    out = projections[index];
    return state == 1;
  };
  for (int n = 1; n <= count; ++n) {
    const Face& face = list.Entry(n);
    const Vector3 p0 = RotatedVertexAt(mesh, face.i0);
    const Vector3 p1 = RotatedVertexAt(mesh, face.i1);
    const Vector3 p2 = RotatedVertexAt(mesh, face.i2);
    if (!(p0.z > near_first && p1.z > near_first && p2.z > near_last)) continue;

    // The choice is made for every face that passes the near test, before the
    // orientation test: a face turned away still sets the current map.
    if (choose != 0) {
      current = (SlotIndex(face, slot) & mask) == mask ? 1 : 2;
    }
    const Vector3 q0 = RotatedNormalAt(mesh, face.i0);
    const Vector3 q1 = RotatedNormalAt(mesh, face.i1);
    const Vector3 q2 = RotatedNormalAt(mesh, face.i2);
    const int16_t facing = Add16(Add16(q0.z, q1.z), q2.z);
    if (facing >= 100) continue;  // turned away: not drawn, so its corners need no projection

    // A corner too far out to project in 16 bits: the face is left out.
    ScreenVertex s0, s1, s2;
    if (!project(face.i0, p0, q0, s0) || !project(face.i1, p1, q1, s1) ||
        !project(face.i2, p2, q2, s2)) {
      continue;
    }
    DrawTriangle(s0, s1, s2, destination, current == 2 ? maps.Two : maps.One);
  }
}

}  // namespace mesh
