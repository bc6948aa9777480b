// Turning the Mesh: vertex positions by the object angles, vertex normals by the normal
// angles, each time afresh from the records as loaded.
#pragma once

#include <cstddef>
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

// How many records those turns write (records 1..V - 1, as far as both arrays reach); the
// elements past them keep what they held.
size_t TurnedVertices(const Mesh& mesh);
size_t TurnedNormals(const Mesh& mesh);
// The turns alone: elements 0..count - 1 of from, turned into to (which may be another copy
// of the rotated array, so that a turn can be made away from the Mesh).
void TurnVertices(const Vector3* from, size_t count, Vector3 pivot, const TrigTable& table,
                  int16_t alpha, int16_t beta, int16_t gamma, Vector3* to);
void TurnNormals(const Vector3* from, size_t count, const TrigTable& table, int16_t alpha,
                 int16_t beta, int16_t gamma, Vector3* to);

}  // namespace mesh
