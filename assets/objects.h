// The show's eight 3D objects (files "2" .. "9"), built from parametric shapes, and the
// writer of the object file layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace assets {

struct ObjectFile {
  std::string Name;  // "2" .. "9"
  std::vector<uint8_t> Bytes;
  int Vertices = 0;  // usable vertices (the file counts one more)
  int Faces = 0;
};

// Builds all eight objects. On failure returns false with error.
bool BuildObjects(std::vector<ObjectFile>& out, std::string& error);

}  // namespace assets
