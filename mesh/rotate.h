// Turning the Mesh: vertex positions by the object angles, vertex normals by the normal
// angles, each time afresh from the records as loaded.
#pragma once

#include <cstdint>

#include "mesh/mesh.h"
#include "mesh/trig.h"

namespace mesh {

// Records 1..V - 1 of Vertices, plus PivotOffset, into RotatedVertices: alpha turns the
// y-z plane, then beta the x-y plane, then gamma the x-z plane. Angles are whole degrees
// 0..360.
void RotateVertices(Mesh& mesh, const TrigTable& table, int16_t alpha, int16_t beta, int16_t gamma);
// The same turn of Normals into RotatedNormals, without the pivot.
void RotateNormals(Mesh& mesh, const TrigTable& table, int16_t alpha, int16_t beta, int16_t gamma);

}  // namespace mesh
