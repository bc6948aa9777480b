// Refreshing and depth-sorting the draw list.
#include "mesh/sort.h"

#include <algorithm>
#include <utility>
#include <vector>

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

namespace {

using Keyed = KeyedFace;

// Entries lo..hi, numbered as in the draw list, are keyed[n - base].
void SortKeyed(Keyed* keyed, int base, int lo, int hi) {
  // Partition exactly as the plain recursive exchange sort does, but recurse only into the
  // smaller part and carry on with the larger one here: the parts are disjoint, so the
  // order in which they are sorted does not change the result, and the depth stays below
  // log2 of the range.
  while (lo < hi) {
    int i = lo;
    int j = hi;
    const int16_t pivot = keyed[(lo + hi) / 2 - base].Key;
    do {
      while (keyed[i - base].Key > pivot) ++i;
      while (keyed[j - base].Key < pivot) --j;
      if (i <= j) {
        std::swap(keyed[i - base], keyed[j - base]);
        ++i;
        --j;
      }
    } while (i <= j);
    // Parts lo..j and i..hi; a part of one entry or none needs nothing.
    if (j - lo < hi - i) {
      if (lo < j) SortKeyed(keyed, base, lo, j);
      lo = i;
    } else {
      if (i < hi) SortKeyed(keyed, base, i, hi);
      hi = j;
    }
  }
}

}  // namespace

void SortDrawList(const Mesh& mesh, DrawList& list, int16_t first, int16_t last) {
  const int lo = std::max<int>(first, 1);
  const int hi = std::min<int>(last, kMaxFaces);
  if (lo >= hi) return;
  // The keys do not change during a sort: each is computed once and moves with its entry.
  std::vector<Keyed> keyed(static_cast<size_t>(hi - lo + 1));
  for (int n = lo; n <= hi; ++n) {
    const Face& face = list.Entry(n);
    keyed[static_cast<size_t>(n - lo)] = Keyed{DepthKey(mesh, face), face};
  }
  SortMemo& memo = list.Memo;
  if (memo.First == lo && memo.Last == hi && memo.Given == keyed) {
    std::copy(memo.Sorted.begin(), memo.Sorted.end(), &list.Entry(lo));
    return;
  }
  memo.First = lo;
  memo.Last = hi;
  memo.Given = keyed;
  // The scans never leave lo..hi: each stops at the pivot's entry or at one just swapped.
  SortKeyed(keyed.data(), lo, lo, hi);
  memo.Sorted.resize(keyed.size());
  for (size_t k = 0; k < keyed.size(); ++k) memo.Sorted[k] = keyed[k].Entry;
  std::copy(memo.Sorted.begin(), memo.Sorted.end(), &list.Entry(lo));
}

}  // namespace mesh
