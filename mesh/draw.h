// Drawing the Mesh: the near test, perspective projection, environment-mapped texture
// coordinates from the normals, the per-face light-map choice and the orientation test.
#pragma once

#include <cstdint>

#include "mesh/mesh.h"
#include "mesh/sort.h"
#include "mesh/triangle.h"
#include "platform/types.h"
#include "video/lightmap.h"

namespace mesh {

// Draws draw-list entries 1..F (half: 1..F div 2, the farther half) into destination.
// choose: for each face that passes the near test, LightMap 1 becomes current when the
// face's index in slot (0..2) ANDed with mask equals mask, else LightMap 2; with choose 0
// every face uses the CurrentLightMap as it is.
void DrawMesh(const Mesh& mesh, const DrawList& list, platform::Area& destination,
              video::LightMaps& maps, uint8_t half, uint8_t choose, uint8_t slot, uint8_t mask);

// Where a draw puts the object, and its face count: the Mesh's own fields at that draw.
struct Placement {
  uint16_t FaceCount = 0;
  int16_t CentreX = 0;
  int16_t CentreY = 0;
  int16_t Distance = 0;
};
inline Placement PlacementOf(const Mesh& mesh) {
  return Placement{mesh.FaceCount, mesh.CentreX, mesh.CentreY, mesh.Distance};
}

// The same from a copy of the turned object (its Rotated arrays) placed by at, with the
// current map kept apart from the maps' texels, so that several frames can be drawn at once
// from one read-only copy of the maps: current is 1 or 2, or 0 when not known yet (only a
// choosing draw may start so: it sets it before its first triangle); it is left as the last
// choice, or as it was when no face chose.
void DrawMesh(const Mesh& turned, const Placement& at, const DrawList& list,
              platform::Area& destination, const video::LightMaps& maps, uint8_t& current,
              uint8_t half, uint8_t choose, uint8_t slot, uint8_t mask);

// The projection of one rotated vertex (d = z - Distance, at least 11 after the near
// test). Returns false when a quotient does not fit 16 bits or d is 0.
bool ProjectVertex(const Mesh& mesh, const Vector3& position, const Vector3& normal,
                   ScreenVertex& out);

}  // namespace mesh
