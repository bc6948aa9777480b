// The draw list: the working copy of the faces, refreshed from the Mesh and ordered from
// the farthest face to the nearest before each draw.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "mesh/mesh.h"

namespace mesh {

// A draw-list entry with its depth key.
struct KeyedFace {
  int16_t Key = 0;
  Face Entry;
  friend bool operator==(const KeyedFace&, const KeyedFace&) = default;
};

// The last sort's range, its entries with their keys as given, and the order it gave. The
// order depends on nothing else, so a sort given the same (an object not turned since the
// last frame) takes it from here.
struct SortMemo {
  int First = 0;
  int Last = 0;
  std::vector<KeyedFace> Given;
  std::vector<Face> Sorted;
};

// Entries are numbered 1..kMaxFaces; entry n is Entries[n - 1]. Entries beyond the face
// count keep whatever they last held.
struct DrawList {
  std::array<Face, kMaxFaces> Entries{};
  SortMemo Memo;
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
