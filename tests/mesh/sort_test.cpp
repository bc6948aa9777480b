// The draw list: refresh in file order, and the exchange sort's exact, unstable order.
#include "mesh/sort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace mesh {
namespace {

// Vertex 0 lies at depth 0 and vertex k at depth z[k - 1]: face {k, 0, 0} has key z[k - 1],
// and so do {0, k, 0} and {0, 0, k}, which tells equal keys apart.
Mesh MeshWithDepths(const std::vector<int16_t>& z) {
  Mesh mesh;
  mesh.VertexCount = static_cast<uint16_t>(z.size() + 2);
  mesh.RotatedVertices.assign(z.size() + 2, Vector3{});
  for (size_t k = 0; k < z.size(); ++k) mesh.RotatedVertices[k + 1].z = z[k];
  return mesh;
}

std::vector<Face> Sorted(const Mesh& mesh, const std::vector<Face>& faces) {
  DrawList list;
  for (size_t n = 0; n < faces.size(); ++n) list.Entries[n] = faces[n];
  SortDrawList(mesh, list, 1, static_cast<int16_t>(faces.size()));
  return std::vector<Face>(list.Entries.begin(), list.Entries.begin() + faces.size());
}

// The plain recursive exchange sort, left part first.
void PlainSort(const Mesh& mesh, std::vector<Face>& list, int lo, int hi) {
  if (lo >= hi) return;
  auto key = [&](int n) { return DepthKey(mesh, list[static_cast<size_t>(n - 1)]); };
  int i = lo, j = hi;
  const int16_t pivot = key((lo + hi) / 2);
  do {
    while (key(i) > pivot) ++i;
    while (key(j) < pivot) --j;
    if (i <= j)
      std::swap(list[static_cast<size_t>(i - 1)], list[static_cast<size_t>(j - 1)]), ++i, --j;
  } while (i <= j);
  if (lo < j) PlainSort(mesh, list, lo, j);
  if (i < hi) PlainSort(mesh, list, i, hi);
}

TEST(DrawList, RefreshCopiesTheFacesInFileOrder) {
  Mesh mesh;
  mesh.Faces = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  mesh.FaceCount = 2;
  DrawList list;
  list.Entry(2) = {0, 0, 1};
  list.Entry(3) = {5, 5, 5};
  RefreshDrawList(mesh, list);
  EXPECT_EQ(list.Entry(1), (Face{1, 2, 3}));
  EXPECT_EQ(list.Entry(2), (Face{4, 5, 6}));
  EXPECT_EQ(list.Entry(3), (Face{5, 5, 5}));  // beyond the count: kept
}

TEST(DrawList, SortOrdersFarthestFirstAsTheExchangeSortDoes) {
  const Mesh mesh = MeshWithDepths({30, 10, 20, 12000, 7});
  // Keys 30, 10, 20 become 30, 20, 10.
  EXPECT_EQ(Sorted(mesh, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}),
            (std::vector<Face>{{1, 0, 0}, {3, 0, 0}, {2, 0, 0}}));
  // Equal keys: both scans stop at once and the two are exchanged.
  EXPECT_EQ(Sorted(mesh, {{1, 0, 0}, {0, 1, 0}}), (std::vector<Face>{{0, 1, 0}, {1, 0, 0}}));
  // 3 x 12,000 wraps to -29,536: nearer than everything.
  EXPECT_EQ(Sorted(mesh, {{4, 4, 4}, {5, 0, 0}, {2, 0, 0}}),
            (std::vector<Face>{{2, 0, 0}, {5, 0, 0}, {4, 4, 4}}));
  EXPECT_EQ(Sorted(mesh, {{2, 0, 0}}), (std::vector<Face>{{2, 0, 0}}));
  EXPECT_TRUE(Sorted(mesh, {}).empty());
}

TEST(DrawList, SortGivesThePlainRecursionsOrder) {
  // Many equal keys, and an already ordered list (the plain recursion's deepest case).
  std::vector<int16_t> depths;
  for (int k = 0; k < 40; ++k) depths.push_back(static_cast<int16_t>((k * 37) % 11 - 5));
  const Mesh mesh = MeshWithDepths(depths);
  std::srand(7);
  std::vector<Face> faces;
  for (int n = 0; n < kMaxFaces; ++n) {
    const uint16_t k = static_cast<uint16_t>(1 + std::rand() % 40);
    const int at = std::rand() % 3;
    faces.push_back(
        Face{at == 0 ? k : uint16_t{0}, at == 1 ? k : uint16_t{0}, at == 2 ? k : uint16_t{0}});
  }
  std::vector<Face> expected = faces;
  PlainSort(mesh, expected, 1, kMaxFaces);
  const std::vector<Face> sorted = Sorted(mesh, faces);
  EXPECT_EQ(sorted, expected);
  for (size_t n = 1; n < sorted.size(); ++n) {
    ASSERT_GE(DepthKey(mesh, sorted[n - 1]), DepthKey(mesh, sorted[n])) << n;
  }
  std::vector<Face> again = sorted;
  PlainSort(mesh, again, 1, kMaxFaces);
  EXPECT_EQ(Sorted(mesh, sorted), again);
}

TEST(DrawList, SortMatchesThePlainRecursionOnManyShapesOfInput) {
  // Long ranges are partitioned in blocks: every size around the block and short-range
  // limits, few and many distinct keys, and the periodic keys of a turning ring object.
  std::vector<int16_t> depths;
  for (int k = 0; k < 400; ++k) depths.push_back(static_cast<int16_t>(k - 200));
  const Mesh mesh = MeshWithDepths(depths);
  std::srand(11);
  struct Shape {
    int Size;
    int Keys;  // distinct keys drawn from; 0: periodic
  };
  std::vector<Shape> shapes;
  for (int size = 2; size <= 140; ++size) shapes.push_back({size, 1 + size % 7});
  for (int size : {15, 16, 17, 63, 64, 65, 129, 300, 657, 900, 2000}) {
    for (int keys : {1, 2, 3, size / 4 + 1, size, 4 * size, 0}) shapes.push_back({size, keys});
  }
  for (const Shape& shape : shapes) {
    std::vector<Face> faces;
    for (int n = 0; n < shape.Size; ++n) {
      const int key = shape.Keys == 0 ? (n * 7) % 23 + (n % 5) * 3 : std::rand() % shape.Keys;
      const auto k = static_cast<uint16_t>(1 + (key * 400) / std::max(shape.Keys, 60) % 400);
      const int at = std::rand() % 3;
      faces.push_back(
          Face{at == 0 ? k : uint16_t{0}, at == 1 ? k : uint16_t{0}, at == 2 ? k : uint16_t{0}});
    }
    std::vector<Face> expected = faces;
    PlainSort(mesh, expected, 1, shape.Size);
    ASSERT_EQ(Sorted(mesh, faces), expected) << shape.Size << " entries, " << shape.Keys << " keys";
  }
}

}  // namespace
}  // namespace mesh
