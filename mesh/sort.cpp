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

// One exchange pass over keyed[lo..hi] around the pivot key, exactly as the plain scans
// do it: i runs up over keys above the pivot, j down over keys below it, and the two
// entries they stop at are exchanged, until they cross. Returns the final i and j.
//
// Scanning a short range is cheapest as written. A long one is done in blocks without a
// branch per entry: with the keys as given, the k-th stop of the upward scan is the k-th
// entry from the left with a key at most the pivot (L[k]), the k-th stop of the downward
// scan the k-th from the right with a key at least the pivot (R[k]), as long as L[k] <= R[k]:
// everything the scans pass before that is untouched. Then L[k] and R[k] are exchanged, and
// the pass ends after the exchange when R[k] - L[k] < 2. When L[k] > R[k] instead, the
// scans run into entries already exchanged: i stops at min(L[k], R[k - 1]) and j at
// max(R[k], L[k - 1]), with nothing exchanged. The exchanges touch distinct entries, so
// they are made at the end, after all the keys they depend on have been read.
constexpr int kShortRange = 16;
constexpr int kBlock = 64;

std::pair<int, int> Partition(Keyed* keyed, int lo, int hi, int16_t pivot, int* left,
                              int* right) {
  if (hi - lo < kShortRange) {
    int i = lo;
    int j = hi;
    do {
      while (keyed[i].Key > pivot) ++i;
      while (keyed[j].Key < pivot) --j;
      if (i <= j) {
        std::swap(keyed[i], keyed[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    return {i, j};
  }
  int found_left = 0, found_right = 0;  // entries of left and right found so far
  int scan_left = lo, scan_right = hi;  // where each search goes on
  int k = 0;
  int i = 0, j = 0, exchanges = 0;
  for (;;) {
    if (k == found_left && scan_left <= hi) {
      const int stop = std::min(hi, scan_left + kBlock - 1);
      for (int p = scan_left; p <= stop; ++p) {
        left[found_left] = p;
        found_left += keyed[p].Key <= pivot ? 1 : 0;
      }
      scan_left = stop + 1;
    }
    if (k == found_right && scan_right >= lo) {
      const int stop = std::max(lo, scan_right - kBlock + 1);
      for (int p = scan_right; p >= stop; --p) {
        right[found_right] = p;
        found_right += keyed[p].Key >= pivot ? 1 : 0;
      }
      scan_right = stop - 1;
    }
    const int pairs = std::min(found_left, found_right);
    while (k < pairs && right[k] - left[k] >= 2) ++k;
    if (k < pairs) {
      if (right[k] >= left[k]) {
        i = left[k] + 1;
        j = right[k] - 1;
        exchanges = k + 1;
      } else {
        i = std::min(left[k], right[k - 1]);
        j = std::max(right[k], left[k - 1]);
        exchanges = k;
      }
      break;
    }
    // A side has no stop left anywhere (k >= 1 here: the pivot's own entry is a stop of
    // both): its scan ends at the other side's last exchanged entry.
    const bool left_done = k == found_left && scan_left > hi;
    const bool right_done = k == found_right && scan_right < lo;
    if (left_done || right_done) {
      i = left_done ? right[k - 1] : std::min(left[k], right[k - 1]);
      j = right_done ? left[k - 1] : std::max(right[k], left[k - 1]);
      exchanges = k;
      break;
    }
  }
  for (int x = 0; x < exchanges; ++x) std::swap(keyed[left[x]], keyed[right[x]]);
  return {i, j};
}

// Sorts keyed[lo..hi]. The pivot is the key of entry (lo + hi) div 2, counted from the
// range's first entry or from the list's first alike: the offset between the two numberings
// is a whole number. left and right have room for the range's entries.
void SortKeyed(Keyed* keyed, int lo, int hi, int* left, int* right) {
  // Partition exactly as the plain recursive exchange sort does, but recurse only into the
  // smaller part and carry on with the larger one here: the parts are disjoint, so the
  // order in which they are sorted does not change the result, and the depth stays below
  // log2 of the range.
  while (lo < hi) {
    const auto [i, j] = Partition(keyed, lo, hi, keyed[(lo + hi) / 2].Key, left, right);
    // Parts lo..j and i..hi; a part of one entry or none needs nothing.
    if (j - lo < hi - i) {
      if (lo < j) SortKeyed(keyed, lo, j, left, right);
      lo = i;
    } else {
      if (i < hi) SortKeyed(keyed, i, hi, left, right);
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
  // The scans never leave the range: each stops at the pivot's entry or at one just
  // swapped.
  std::vector<int> stops(2 * keyed.size());
  SortKeyed(keyed.data(), 0, static_cast<int>(keyed.size()) - 1, stops.data(),
            stops.data() + keyed.size());
  memo.Sorted.resize(keyed.size());
  for (size_t k = 0; k < keyed.size(); ++k) memo.Sorted[k] = keyed[k].Entry;
  std::copy(memo.Sorted.begin(), memo.Sorted.end(), &list.Entry(lo));
}

}  // namespace mesh
