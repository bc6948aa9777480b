// Rotation in 16- and 32-bit integers: each output is one 32-bit sum of two exact products,
// shifted back once, so the rounding toward minus infinity of every step shows.
#include "mesh/rotate.h"

#include <algorithm>

namespace mesh {
namespace {

// The table entry of an angle; an angle outside 0..360 is brought into range first so no
// lookup can leave the table.
TrigEntry Lookup(const TrigTable& table, int16_t angle) {
  return table[static_cast<size_t>(BringAngleIntoRange(angle))];
}

// One plane turn: (a, b) -> (cos a - sin b, sin a + cos b).
void Turn(const TrigEntry& t, int16_t a, int16_t b, int16_t& a_out, int16_t& b_out) {
  a_out = FixToInt(FixMul(t.Cos, a) - FixMul(t.Sin, b));
  b_out = FixToInt(FixMul(t.Sin, a) + FixMul(t.Cos, b));
}

// Records 1..V - 1 (record V never takes part), limited to the arrays' size.
size_t TurnedRecords(const Mesh& mesh, size_t size) {
  const size_t usable = mesh.VertexCount > 1 ? size_t{mesh.VertexCount} - 1 : 0;
  return std::min(usable, size);
}

}  // namespace

size_t TurnedVertices(const Mesh& mesh) {
  return TurnedRecords(mesh, std::min(mesh.Vertices.size(), mesh.RotatedVertices.size()));
}

size_t TurnedNormals(const Mesh& mesh) {
  return TurnedRecords(mesh, std::min(mesh.Normals.size(), mesh.RotatedNormals.size()));
}

void TurnVertices(const Vector3* from, size_t count, Vector3 pivot, const TrigTable& table,
                  int16_t alpha, int16_t beta, int16_t gamma, Vector3* to) {
  const TrigEntry ta = Lookup(table, alpha);
  const TrigEntry tb = Lookup(table, beta);
  const TrigEntry tg = Lookup(table, gamma);
  for (size_t n = 0; n < count; ++n) {
    const Vector3& p = from[n];
    const int16_t x = static_cast<int16_t>(p.x + pivot.x);
    const int16_t y = static_cast<int16_t>(p.y + pivot.y);
    const int16_t z = static_cast<int16_t>(p.z + pivot.z);
    int16_t y1, z1, x2, y2, x3, z3;
    Turn(ta, y, z, y1, z1);
    Turn(tb, x, y1, x2, y2);
    Turn(tg, x2, z1, x3, z3);
    to[n] = Vector3{x3, y2, z3};
  }
}

void TurnNormals(const Vector3* from, size_t count, const TrigTable& table, int16_t alpha,
                 int16_t beta, int16_t gamma, Vector3* to) {
  const TrigEntry ta = Lookup(table, alpha);
  const TrigEntry tb = Lookup(table, beta);
  const TrigEntry tg = Lookup(table, gamma);
  for (size_t n = 0; n < count; ++n) {
    int16_t x = from[n].x;
    int16_t y = from[n].y;
    int16_t z = from[n].z;
    // A step of angle 0 is left out: its inputs pass on unchanged.
    if (alpha != 0) Turn(ta, y, z, y, z);
    if (beta != 0) Turn(tb, x, y, x, y);
    if (gamma != 0) Turn(tg, x, z, x, z);
    to[n] = Vector3{x, y, z};
  }
}

void RotateVertices(Mesh& mesh, const TrigTable& table, int16_t alpha, int16_t beta,
                    int16_t gamma) {
  TurnVertices(mesh.Vertices.data(), TurnedVertices(mesh), mesh.PivotOffset, table, alpha, beta,
               gamma, mesh.RotatedVertices.data());
}

void RotateNormals(Mesh& mesh, const TrigTable& table, int16_t alpha, int16_t beta, int16_t gamma) {
  TurnNormals(mesh.Normals.data(), TurnedNormals(mesh), table, alpha, beta, gamma,
              mesh.RotatedNormals.data());
}

}  // namespace mesh
