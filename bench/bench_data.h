// Benchmark support: where the generated data files are, and the largest object (object
// "2" of the data files, or a built sphere of about as many faces when there are none).
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "platform/machine.h"

namespace bench {

// QUAXEL_DATA names a data directory; otherwise the build's generated one.
inline std::filesystem::path DataDirectory() {
  if (const char* named = std::getenv("QUAXEL_DATA")) return named;
#ifdef QUAXEL_BENCH_DATA
  return QUAXEL_BENCH_DATA;
#else
  return "data";
#endif
}

inline bool HaveData() {
  std::error_code ec;
  return std::filesystem::exists(DataDirectory() / "1", ec) &&
         std::filesystem::exists(DataDirectory() / "2", ec);
}

// A sphere of radius 100 with outward normals of length 100: rings x segments quads.
inline mesh::Mesh Sphere(int rings, int segments) {
  mesh::Mesh m;
  std::vector<mesh::Vector3> points;
  for (int r = 0; r <= rings; ++r) {
    const double theta = M_PI * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double phi = 2 * M_PI * s / segments;
      points.push_back({static_cast<int16_t>(std::lround(100 * std::sin(theta) * std::cos(phi))),
                        static_cast<int16_t>(std::lround(100 * std::cos(theta))),
                        static_cast<int16_t>(std::lround(100 * std::sin(theta) * std::sin(phi)))});
    }
  }
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const auto a = static_cast<uint16_t>(r * segments + s);
      const auto b = static_cast<uint16_t>(r * segments + (s + 1) % segments);
      const auto c = static_cast<uint16_t>(a + segments);
      const auto d = static_cast<uint16_t>(b + segments);
      m.Faces.push_back({a, c, b});
      m.Faces.push_back({b, c, d});
    }
  }
  points.push_back({});  // the last record, never used
  m.Vertices = points;
  m.Normals = points;
  m.RotatedVertices.resize(points.size());
  m.RotatedNormals.resize(points.size());
  m.VertexCount = static_cast<uint16_t>(points.size());
  m.FaceCount = static_cast<uint16_t>(m.Faces.size());
  return m;
}

// Object file_name of the data files, or a sphere of rings x segments quads; name tells
// which.
inline mesh::Mesh LoadObject(const char* file_name, int rings, int segments, std::string& name) {
  mesh::Mesh m;
  if (HaveData()) {
    platform::Host host;
    platform::Machine machine(host);
    machine.dos.SetDataDirectory(DataDirectory());
    mesh::LoadMesh(machine, m, file_name);
    name = std::string("object ") + file_name;
  } else {
    m = Sphere(rings, segments);
    name = "sphere of " + std::to_string(m.FaceCount) + " faces";
  }
  return m;
}

}  // namespace bench
