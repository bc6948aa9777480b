// A small builder of object files for tests: the counts, then vertex, face and normal
// records, little-endian, with filler where the loader reads nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "mesh/mesh.h"

namespace mesh::testing {

// vertices and normals hold records 1..V; the normal block's last record is left off
// unless with_last_normal.
inline std::vector<uint8_t> ObjectFile(const std::vector<Vector3>& vertices,
                                       const std::vector<Face>& faces,
                                       const std::vector<Vector3>& normals,
                                       bool with_last_normal = false, uint8_t filler = 0xA5) {
  std::vector<uint8_t> bytes(21, filler);
  auto put = [&bytes](uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
  };
  put(static_cast<uint16_t>(vertices.size()));
  put(static_cast<uint16_t>(faces.size()));
  bytes.insert(bytes.end(), 4, filler);
  for (const Vector3& v : vertices) {
    put(static_cast<uint16_t>(v.x));
    put(static_cast<uint16_t>(v.y));
    put(static_cast<uint16_t>(v.z));
  }
  for (const Face& f : faces) {
    put(f.i0);
    put(f.i1);
    put(f.i2);
  }
  for (size_t n = 0; n < normals.size(); ++n) {
    if (n + 1 == normals.size() && !with_last_normal) break;
    put(static_cast<uint16_t>(normals[n].x));
    put(static_cast<uint16_t>(normals[n].y));
    put(static_cast<uint16_t>(normals[n].z));
  }
  return bytes;
}

// Records 1..count with distinct values, record n = (base + n, base + 2n, base - n).
inline std::vector<Vector3> Records(int count, int16_t base) {
  std::vector<Vector3> records;
  for (int n = 1; n <= count; ++n) {
    records.push_back(Vector3{static_cast<int16_t>(base + n), static_cast<int16_t>(base + 2 * n),
                              static_cast<int16_t>(base - n)});
  }
  return records;
}

}  // namespace mesh::testing
