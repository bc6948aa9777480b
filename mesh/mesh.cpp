// Object file loader: every count and block is read by its own open, seek, read and close;
// the blocks are read from where the original layout puts them, four bytes early for the
// vertices and faces, and from the last face record on for the normals.
#include "mesh/mesh.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace mesh {
namespace {

using platform::DataFile;
using platform::Machine;

constexpr uint16_t kDiskReadError = 100;

// The place a run-time error names: the loader's code segment and an offset per operation.
// LoadMesh and ReloadMesh report from their own offsets.
constexpr uint16_t kLoaderSegment = 0x0C38;
constexpr uint16_t kLoadBase = 0x0000;
constexpr uint16_t kReloadBase = 0x0100;
enum Step : uint16_t {
  kStepVertexCount = 0x10,
  kStepFaceCount = 0x30,
  kStepVertexBlock = 0x50,
  kStepFaceBlock = 0x70,
  kStepNormalBlock = 0x90,
  kStepCounts = 0xB0,
  kStepCapacity = 0xB8,
  kStepFaceIndex = 0xC0,
};
constexpr uint16_t kOpen = 0x0;
constexpr uint16_t kRead = 0x8;

uint32_t Place(uint16_t base, uint16_t step) {
  return (uint32_t{kLoaderSegment} << 16) | static_cast<uint16_t>(base + step);
}

// The explanation that goes ahead of a check's run-time error report.
[[noreturn]] void Reject(Machine& machine, std::string_view file_name, const std::string& what,
                         uint16_t code, uint32_t place) {
  machine.dos.Write("Object file \"" + std::string(file_name) + "\": " + what + "\n");
  machine.dos.RunTimeError(code, place, file_name, what);
}

// Opens the file and positions it at offset with count bytes known to be there: a file
// that is missing or ends early stops the program as the runtime does.
DataFile OpenBlock(Machine& machine, std::string_view file_name, uint32_t offset, uint32_t count,
                   uint16_t base, uint16_t step) {
  uint16_t error = 0;
  std::optional<DataFile> file = machine.dos.Open(file_name, error);
  if (!file) machine.dos.RunTimeError(error, Place(base, step + kOpen), file_name);
  file->Seek(offset);
  if (file->Size() < offset || file->Size() - offset < count) {
    machine.dos.RunTimeError(kDiskReadError, Place(base, step + kRead), file_name);
  }
  return std::move(*file);
}

// Little-endian readers on a block whose length was checked when it was opened.
uint16_t ReadU16(DataFile& file) {
  uint8_t bytes[2] = {0, 0};
  file.Read(bytes, 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
int16_t ReadS16(DataFile& file) {
  return static_cast<int16_t>(ReadU16(file));
}
Vector3 ReadVector(DataFile& file) {
  Vector3 v;
  v.x = ReadS16(file);
  v.y = ReadS16(file);
  v.z = ReadS16(file);
  return v;
}
void Skip(DataFile& file, uint32_t count) {
  file.Seek(file.Position() + count);
}

uint16_t ReadCount(Machine& machine, std::string_view file_name, uint16_t offset, uint16_t base,
                   uint16_t step) {
  DataFile file = OpenBlock(machine, file_name, offset, 2, base, step);
  return ReadU16(file);
}

void CheckCounts(Machine& machine, std::string_view file_name, uint16_t v, uint16_t f,
                 uint16_t base) {
  switch (CheckObjectCounts(v, f)) {
    case CountFault::None:
      return;
    case CountFault::OffsetOverflow:
      Reject(machine, file_name,
             std::to_string(v) + " vertices and " + std::to_string(f) +
                 " faces put its blocks beyond 16-bit file offsets",
             kArithmeticOverflowError, Place(base, kStepCounts));
    case CountFault::TooManyFaces:
      Reject(machine, file_name,
             std::to_string(f) + " faces; the draw list holds at most " + std::to_string(kMaxFaces),
             kRangeCheckError, Place(base, kStepCounts));
  }
}

// Reads the three blocks of an object whose counts are in the Mesh and fit its arrays.
void ReadBlocks(Machine& machine, Mesh& mesh, std::string_view file_name, uint16_t base) {
  const uint32_t v = mesh.VertexCount;
  const uint32_t f = mesh.FaceCount;

  // Vertex block: 6V bytes from offset 25, four bytes before record 1. It ends with the
  // first value of record V.
  {
    DataFile file =
        OpenBlock(machine, file_name, VertexRecordOffset(1) - 4, 6 * v, base, kStepVertexBlock);
    if (v > 0) {
      Skip(file, 4);
      for (uint32_t n = 1; n < v; ++n) mesh.Vertices[n - 1] = ReadVector(file);
      mesh.Vertices[v - 1].x = ReadS16(file);
    }
  }
  // Face block: 6F bytes, four bytes before face record 1; it ends with the first index of
  // record F.
  {
    DataFile file =
        OpenBlock(machine, file_name, FaceRecordOffset(v, 1) - 4, 6 * f, base, kStepFaceBlock);
    if (f > 0) {
      Skip(file, 4);
      for (uint32_t n = 1; n < f; ++n) {
        Face& face = mesh.Faces[n - 1];
        face.i0 = ReadU16(file);
        face.i1 = ReadU16(file);
        face.i2 = ReadU16(file);
      }
      mesh.Faces[f - 1].i0 = ReadU16(file);
    }
  }
  // Normal block: 6V bytes from face record F on. Its first six bytes are that face record
  // again and complete it; then come normal records 1..V - 1.
  {
    DataFile file =
        OpenBlock(machine, file_name, FaceRecordOffset(v, f), 6 * v, base, kStepNormalBlock);
    if (v > 0) {
      if (f > 0) {
        Skip(file, 2);
        mesh.Faces[f - 1].i1 = ReadU16(file);
        mesh.Faces[f - 1].i2 = ReadU16(file);
      } else {
        Skip(file, 6);  // the last vertex record: nowhere to go
      }
      for (uint32_t n = 1; n < v; ++n) mesh.Normals[n - 1] = ReadVector(file);
    }
  }
}

// Every face index must name one of the usable vertices 0..V - 2.
void CheckFaceIndexes(Machine& machine, const Mesh& mesh, std::string_view file_name,
                      uint16_t base) {
  const int32_t last = int32_t{mesh.VertexCount} - 2;
  for (uint32_t n = 0; n < mesh.FaceCount; ++n) {
    const Face& face = mesh.Faces[n];
    for (uint16_t index : {face.i0, face.i1, face.i2}) {
      if (int32_t{index} > last) {
        const std::string valid =
            last < 0 ? "it has no usable vertex" : "valid indexes are 0.." + std::to_string(last);
        Reject(machine, file_name,
               "face " + std::to_string(n + 1) + " uses vertex index " + std::to_string(index) +
                   "; " + valid,
               kRangeCheckError, Place(base, kStepFaceIndex));
      }
    }
  }
}

void FillZero(std::vector<Vector3>& records, size_t count) {
  std::fill_n(records.begin(), std::min(count, records.size()), Vector3{});
}

}  // namespace

CountFault CheckObjectCounts(uint16_t vertex_count, uint16_t face_count) {
  const uint32_t v6 = 6 * uint32_t{vertex_count};
  const uint32_t f6 = 6 * uint32_t{face_count};
  if (v6 >= 65536 || f6 >= 65536 || 25 + v6 >= 65536 || 23 + v6 + f6 >= 65536) {
    return CountFault::OffsetOverflow;
  }
  if (face_count > kMaxFaces) return CountFault::TooManyFaces;
  return CountFault::None;
}

void LoadMesh(Machine& machine, Mesh& mesh, std::string_view file_name) {
  mesh.VertexCount = ReadCount(machine, file_name, kVertexCountOffset, kLoadBase, kStepVertexCount);
  mesh.FaceCount = ReadCount(machine, file_name, kFaceCountOffset, kLoadBase, kStepFaceCount);
  CheckCounts(machine, file_name, mesh.VertexCount, mesh.FaceCount, kLoadBase);

  mesh.Vertices.assign(mesh.VertexCount, Vector3{});
  mesh.RotatedVertices.assign(mesh.VertexCount, Vector3{});
  mesh.Faces.assign(mesh.FaceCount, Face{});
  mesh.Normals.assign(mesh.VertexCount, Vector3{});
  mesh.RotatedNormals.assign(mesh.VertexCount, Vector3{});
  mesh.PivotOffset = Vector3{};

  ReadBlocks(machine, mesh, file_name, kLoadBase);
  CheckFaceIndexes(machine, mesh, file_name, kLoadBase);
}

void ReloadMesh(Machine& machine, Mesh& mesh, std::string_view file_name) {
  // Clear the object now loaded; the rotated arrays stay zero until the next rotation.
  FillZero(mesh.Vertices, mesh.VertexCount);
  FillZero(mesh.RotatedVertices, mesh.VertexCount);
  std::fill_n(mesh.Faces.begin(), std::min<size_t>(mesh.FaceCount, mesh.Faces.size()), Face{});
  FillZero(mesh.Normals, mesh.VertexCount);
  FillZero(mesh.RotatedNormals, mesh.VertexCount);

  const uint16_t v =
      ReadCount(machine, file_name, kVertexCountOffset, kReloadBase, kStepVertexCount);
  const uint16_t f = ReadCount(machine, file_name, kFaceCountOffset, kReloadBase, kStepFaceCount);
  CheckCounts(machine, file_name, v, f, kReloadBase);
  // The arrays keep the size the first object gave them: a larger object is refused
  // rather than written past their ends.
  if (v > mesh.Vertices.size() || f > mesh.Faces.size()) {
    Reject(machine, file_name,
           std::to_string(v) + " vertices and " + std::to_string(f) +
               " faces do not fit the arrays sized for " + std::to_string(mesh.Vertices.size()) +
               " vertices and " + std::to_string(mesh.Faces.size()) + " faces",
           kRangeCheckError, Place(kReloadBase, kStepCapacity));
  }
  mesh.VertexCount = v;
  mesh.FaceCount = f;

  ReadBlocks(machine, mesh, file_name, kReloadBase);
  CheckFaceIndexes(machine, mesh, file_name, kReloadBase);
}

void FreeMesh(Mesh& mesh) {
  mesh.Vertices = {};
  mesh.RotatedVertices = {};
  mesh.Faces = {};
  mesh.Normals = {};
  mesh.RotatedNormals = {};
  mesh.VertexCount = 0;
  mesh.FaceCount = 0;
}

}  // namespace mesh
