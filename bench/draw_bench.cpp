// Speed of the 3D pipeline: the rasteriser in pixels per second over a mix of triangle
// sizes, a whole object drawn face by face, and the light maps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/bench_data.h"
#include "mesh/draw.h"
#include "mesh/mesh.h"
#include "mesh/rotate.h"
#include "mesh/sort.h"
#include "mesh/triangle.h"
#include "mesh/trig.h"
#include "video/lightmap.h"

namespace {

using mesh::ScreenVertex;

struct Fixture {
  std::unique_ptr<platform::Area> frame = std::make_unique<platform::Area>();
  std::unique_ptr<video::LightMaps> maps = std::make_unique<video::LightMaps>();
  Fixture() { video::BuildLightMaps(*maps, 1); }
};

// Triangles from a few pixels to a third of the screen, with texture running across them,
// some reaching past the frame's edges.
std::vector<std::array<ScreenVertex, 3>> TriangleMix() {
  std::vector<std::array<ScreenVertex, 3>> mix;
  const int sizes[] = {4, 12, 30, 80, 160};
  for (int s : sizes) {
    for (int k = 0; k < 8; ++k) {
      const auto x = static_cast<int16_t>(20 + (k * 37) % 260);
      const auto y = static_cast<int16_t>(10 + (k * 23) % 170);
      mix.push_back(
          {ScreenVertex{x, y, 20, 30},
           ScreenVertex{static_cast<int16_t>(x + s), static_cast<int16_t>(y + s / 3), 200, 60},
           ScreenVertex{static_cast<int16_t>(x - s / 2), static_cast<int16_t>(y + s), 90, 230}});
    }
  }
  return mix;
}

void BM_DrawTriangle(benchmark::State& state) {
  Fixture f;
  const auto mix = TriangleMix();
  // Pixels per pass, counted once.
  f.frame->fill(0);
  int64_t pixels = 0;
  for (const auto& t : mix) {
    f.frame->fill(0);
    mesh::DrawTriangle(t[0], t[1], t[2], *f.frame, f.maps->One);
    for (size_t i = 0; i < 64000; ++i) pixels += (*f.frame)[i] != 0;
  }
  for (auto _ : state) {
    for (const auto& t : mix) mesh::DrawTriangle(t[0], t[1], t[2], *f.frame, f.maps->One);
    benchmark::DoNotOptimize(f.frame->data());
  }
  state.SetItemsProcessed(state.iterations() * pixels);
  state.counters["pixels_per_pass"] = static_cast<double>(pixels);
}
BENCHMARK(BM_DrawTriangle);

// The shared sphere, placed at the middle of the screen at the intro's distance.
mesh::Mesh PlacedSphere(int rings, int segments) {
  mesh::Mesh m = bench::Sphere(rings, segments);
  m.CentreX = 160;
  m.CentreY = 100;
  m.Distance = mesh::kViewerDistance;
  return m;
}

void BM_DrawMesh(benchmark::State& state) {
  Fixture f;
  mesh::Mesh m = PlacedSphere(12, 16);  // 384 faces
  auto table = std::make_unique<mesh::TrigTable>();
  mesh::BuildTrigTable(*table);
  auto list = std::make_unique<mesh::DrawList>();
  mesh::RotateVertices(m, *table, 30, 20, 10);
  mesh::RotateNormals(m, *table, 30, 20, 10);
  mesh::RefreshDrawList(m, *list);
  mesh::SortDrawList(m, *list, 1, static_cast<int16_t>(m.FaceCount));
  for (auto _ : state) {
    mesh::DrawMesh(m, *list, *f.frame, *f.maps, 0, 1, 0, 1);
    benchmark::DoNotOptimize(f.frame->data());
  }
  state.SetItemsProcessed(state.iterations() * m.FaceCount);
  state.counters["faces"] = m.FaceCount;
}
BENCHMARK(BM_DrawMesh);

// One frame's geometry work: turn, refresh and sort the same object.
void BM_TurnAndSort(benchmark::State& state) {
  mesh::Mesh m = PlacedSphere(12, 16);
  auto table = std::make_unique<mesh::TrigTable>();
  mesh::BuildTrigTable(*table);
  auto list = std::make_unique<mesh::DrawList>();
  int16_t angle = 0;
  for (auto _ : state) {
    angle = static_cast<int16_t>((angle + 7) % 360);
    mesh::RotateNormals(m, *table, angle, 20, 10);
    mesh::RotateVertices(m, *table, angle, 20, 10);
    mesh::RefreshDrawList(m, *list);
    mesh::SortDrawList(m, *list, 1, static_cast<int16_t>(m.FaceCount));
    benchmark::DoNotOptimize(list->Entries.data());
  }
  state.SetItemsProcessed(state.iterations() * m.FaceCount);
}
BENCHMARK(BM_TurnAndSort);

void BM_BuildLightMaps(benchmark::State& state) {
  auto maps = std::make_unique<video::LightMaps>();
  uint8_t mode = 0;
  for (auto _ : state) {
    video::BuildLightMaps(*maps, mode);
    mode ^= 1;
    benchmark::DoNotOptimize(maps->One.data());
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_BuildLightMaps);

}  // namespace
