// Refreshing and depth-sorting the draw list.
#include "mesh/sort.h"

#include <algorithm>
#include <utility>

namespace mesh {

void RefreshDrawList(const Mesh& mesh, DrawList& list) {
  const size_t count = std::min<size_t>({mesh.FaceCount, mesh.Faces.size(), kMaxFaces});
  std::copy_n(mesh.Faces.begin(), count, list.Entries.begin());
}

int16_t DepthKey(const Mesh& mesh, const Face& face) {
  const int32_t sum = RotatedVertexAt(mesh, face.i0).z + RotatedVertexAt(mesh, face.i1).z +
                      RotatedVertexAt(mesh, face.i2).z;
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(sum) & 0xFFFFu));
}

void SortDrawList(const Mesh& mesh, DrawList& list, int16_t first, int16_t last) {
  int lo = std::max<int>(first, 1);
  int hi = std::min<int>(last, kMaxFaces);
  // Partition exactly as the plain recursive exchange sort does, but recurse only into the
  // smaller part and carry on with the larger one here: the parts are disjoint, so the
  // order in which they are sorted does not change the result, and the depth stays below
  // log2 of the range.
  while (lo < hi) {
    int i = lo;
    int j = hi;
    const int16_t pivot = DepthKey(mesh, list.Entry((lo + hi) / 2));
    do {
      while (DepthKey(mesh, list.Entry(i)) > pivot) ++i;
      while (DepthKey(mesh, list.Entry(j)) < pivot) --j;
      if (i <= j) {
        std::swap(list.Entry(i), list.Entry(j));
        ++i;
        --j;
      }
    } while (i <= j);
    // Parts lo..j and i..hi; a part of one entry or none needs nothing.
    if (j - lo < hi - i) {
      if (lo < j) SortDrawList(mesh, list, static_cast<int16_t>(lo), static_cast<int16_t>(j));
      lo = i;
    } else {
      if (i < hi) SortDrawList(mesh, list, static_cast<int16_t>(i), static_cast<int16_t>(hi));
      hi = j;
    }
  }
}

}  // namespace mesh
