// The draw list: the working copy of the faces, refreshed from the Mesh and ordered from
// the farthest face to the nearest before each draw.
#pragma once

#include <array>
#include <cstdint>

#include "mesh/mesh.h"

namespace mesh {

// Entries are numbered 1..kMaxFaces; entry n is Entries[n - 1]. Entries beyond the face
// count keep whatever they last held.
struct DrawList {
  std::array<Face, kMaxFaces> Entries{};
  Face& Entry(int n) { return Entries[static_cast<size_t>(n - 1)]; }
  const Face& Entry(int n) const { return Entries[static_cast<size_t>(n - 1)]; }
};

// Entries 1..FaceCount = Faces in file order.
void RefreshDrawList(const Mesh& mesh, DrawList& list);

// Depth key: the sum of the three rotated z values, wrapping to 16 bits.
int16_t DepthKey(const Mesh& mesh, const Face& face);

// Orders entries first..last by decreasing depth key (Hoare partitioning, not stable).
// The range is limited to the list's entries.
void SortDrawList(const Mesh& mesh, DrawList& list, int16_t first, int16_t last);

}  // namespace mesh
