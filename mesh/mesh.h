// The one 3D object record and its object file: vertices, triangular faces and vertex
// normals, loaded once to size the arrays and reloaded into them for every later object.
// The other mesh parts work on it in the order of a frame: trig.h (the fixed-point table
// and operations), rotate.h (turning), sort.h (the draw list, farthest face first), draw.h
// (projection, texture coordinates, light maps, the orientation test) and triangle.h (the
// textured triangle rasteriser).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/machine.h"

namespace mesh {

struct Vector3 {
  int16_t x = 0;
  int16_t y = 0;
  int16_t z = 0;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

// Three vertex indexes; index k names vertex (and normal) record k + 1, that is element k
// of the arrays below.
struct Face {
  uint16_t i0 = 0;
  uint16_t i1 = 0;
  uint16_t i2 = 0;
  friend bool operator==(const Face&, const Face&) = default;
};

// The arrays hold record n of the file at element n - 1. Their sizes are the capacity
// fixed by LoadMesh; ReloadMesh never changes them.
struct Mesh {
  std::vector<Vector3> Vertices;
  std::vector<Vector3> RotatedVertices;
  std::vector<Face> Faces;
  std::vector<Vector3> Normals;
  std::vector<Vector3> RotatedNormals;
  uint16_t FaceCount = 0;
  uint16_t VertexCount = 0;  // one more than the usable vertices
  Vector3 PivotOffset{};
  int16_t CentreX = 0;
  int16_t CentreY = 0;
  int16_t Distance = 0;
};

// How far the demo's objects stand in front of the viewer (the projection's distance).
constexpr int16_t kViewerDistance = -450;

// The draw list has room for this many faces.
constexpr uint16_t kMaxFaces = 6002;

// Object file layout: the counts, and where each block is read from.
constexpr uint16_t kVertexCountOffset = 21;
constexpr uint16_t kFaceCountOffset = 23;
// Records of six bytes: vertex n (1..V - 1) at 23 + 6n, face n (1..F) at 23 + 6V + 6n,
// normal n (1..V - 1) at 23 + 6V + 6F + 6n. The loader's blocks start four bytes before
// vertex 1 and face 1, and at face F for the normals.
constexpr uint32_t kRecordBytes = 6;
constexpr uint32_t VertexRecordOffset(uint32_t n) { return 23 + kRecordBytes * n; }
constexpr uint32_t FaceRecordOffset(uint32_t vertex_count, uint32_t n) {
  return VertexRecordOffset(vertex_count) + kRecordBytes * n;
}
constexpr uint32_t NormalRecordOffset(uint32_t vertex_count, uint32_t face_count, uint32_t n) {
  return FaceRecordOffset(vertex_count, face_count) + kRecordBytes * n;
}
// A complete file ends with normal record V, which is never read (it may be missing).
constexpr uint32_t ObjectFileBytes(uint32_t vertex_count, uint32_t face_count) {
  return NormalRecordOffset(vertex_count, face_count, vertex_count);
}

// Run-time error codes of the loader's own checks, in the runtime's numbering: a value
// outside the range of the array it indexes, and a 16-bit offset that overflows.
constexpr uint16_t kRangeCheckError = 201;
constexpr uint16_t kArithmeticOverflowError = 215;

// What is wrong with an object's counts before any block is read.
enum class CountFault {
  None,
  OffsetOverflow,  // 6V, 6F, 25 + 6V or 23 + 6V + 6F reaches 65,536
  TooManyFaces,    // more than kMaxFaces
};
CountFault CheckObjectCounts(uint16_t vertex_count, uint16_t face_count);

// Reads the object file into a Mesh and sizes its arrays from it. Stops the program with
// the runtime's report (platform::ProgramExit) when the file is missing (2), ends early
// (100) or is outside the format: a face index beyond the usable vertices, more faces than
// the draw list holds (201), block offsets beyond 64 KB (215).
void LoadMesh(platform::Machine& machine, Mesh& mesh, std::string_view file_name);
// Replaces the object in a loaded Mesh without allocating. Also stops with 201 when the
// object does not fit the arrays that LoadMesh sized.
void ReloadMesh(platform::Machine& machine, Mesh& mesh, std::string_view file_name);
void FreeMesh(Mesh& mesh);

// Element index of the arrays, or a zero vector for an index beyond them (only a Mesh that
// the loader did not fill can hold such an index).
inline Vector3 RotatedVertexAt(const Mesh& mesh, uint16_t index) {
  return index < mesh.RotatedVertices.size() ? mesh.RotatedVertices[index] : Vector3{};
}
inline Vector3 RotatedNormalAt(const Mesh& mesh, uint16_t index) {
  return index < mesh.RotatedNormals.size() ? mesh.RotatedNormals[index] : Vector3{};
}

}  // namespace mesh
