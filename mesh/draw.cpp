// Face set-up for the rasteriser: one pass over the sorted draw list.
#include "mesh/draw.h"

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

}  // namespace

bool ProjectVertex(const Mesh& mesh, const Vector3& position, const Vector3& normal,
                   ScreenVertex& out) {
  const int16_t d = static_cast<int16_t>(position.z - mesh.Distance);
  int16_t qx = 0, qy = 0;
  if (!Project(position.x, d, qx) || !Project(position.y, d, qy)) return false;
  out.x = Add16(qx, mesh.CentreX);
  out.y = Add16(qy, mesh.CentreY);
  out.u = Add16(normal.x, 128);
  out.v = Add16(normal.y, 128);
  return true;
}

void DrawMesh(const Mesh& mesh, const DrawList& list, platform::Area& destination,
              video::LightMaps& maps, uint8_t half, uint8_t choose, uint8_t slot, uint8_t mask) {
  int count = half != 0 ? mesh.FaceCount / 2 : mesh.FaceCount;
  if (count > kMaxFaces) count = kMaxFaces;
  const int16_t near_first = Add16(mesh.Distance, 20);  // vertices 0 and 1
  const int16_t near_last = Add16(mesh.Distance, 10);   // vertex 2
  for (int n = 1; n <= count; ++n) {
    const Face& face = list.Entry(n);
    const Vector3 p0 = RotatedVertexAt(mesh, face.i0);
    const Vector3 p1 = RotatedVertexAt(mesh, face.i1);
    const Vector3 p2 = RotatedVertexAt(mesh, face.i2);
    if (!(p0.z > near_first && p1.z > near_first && p2.z > near_last)) continue;

    const Vector3 q0 = RotatedNormalAt(mesh, face.i0);
    const Vector3 q1 = RotatedNormalAt(mesh, face.i1);
    const Vector3 q2 = RotatedNormalAt(mesh, face.i2);
    ScreenVertex s0, s1, s2;
    const bool projected = ProjectVertex(mesh, p0, q0, s0) && ProjectVertex(mesh, p1, q1, s1) &&
                           ProjectVertex(mesh, p2, q2, s2);

    // The choice is made for every face that passes the near test, before the
    // orientation test: a face turned away still sets the current map.
    if (choose != 0) {
      maps.CurrentLightMap = (SlotIndex(face, slot) & mask) == mask ? 1 : 2;
    }
    // A corner too far out to project in 16 bits: the face is left out.
    if (!projected) continue;

    const int16_t facing = Add16(Add16(q0.z, q1.z), q2.z);
    if (facing < 100) DrawTriangle(s0, s1, s2, destination, video::CurrentMap(maps));
  }
}

}  // namespace mesh
