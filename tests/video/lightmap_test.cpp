// The two light maps in both modes: the spot's centre, the edge of the flat disc, the
// floor, the corners, and the second map one half of the palette up.
#include "video/lightmap.h"

#include <gtest/gtest.h>

#include <memory>

namespace video {
namespace {

uint8_t Texel(const LightMap& map, int u, int v) {
  return map[static_cast<size_t>(v * 256 + u)];
}

TEST(LightMaps, TexelsInBothModes) {
  struct Case {
    int u, v;
    uint8_t spot, cone;  // mode 1, mode 0
  };
  const Case cases[] = {
      {127, 127, 127, 127},  // centre (distance 0 counts as 1)
      {126, 127, 127, 127}, {128, 127, 127, 127}, {127, 126, 127, 127},  // distance 1
      {129, 127, 127, 126},                                              // distance 2
      {138, 127, 127, 117}, {139, 127, 125, 116},                        // 11, 12
      {140, 127, 115, 115}, {147, 127, 75, 108},  {177, 127, 30, 78},    // 13, 20, 50
      {227, 127, 15, 28},   {244, 127, 12, 11},   {245, 127, 12, 10},    // 100, 117, 118
      {127, 10, 12, 11},    {127, 244, 12, 11},                          // other axis
      {0, 0, 10, 10},       {255, 255, 10, 10},   {0, 255, 10, 10},     {255, 0, 10, 10},
  };
  auto maps = std::make_unique<LightMaps>();
  maps->CurrentLightMap = 2;
  for (uint8_t mode : {uint8_t{1}, uint8_t{0}, uint8_t{7}}) {
    BuildLightMaps(*maps, mode);
    EXPECT_EQ(maps->CurrentLightMap, 2);
    for (const Case& c : cases) {
      const uint8_t expected = mode != 0 ? c.spot : c.cone;
      EXPECT_EQ(Texel(maps->One, c.u, c.v), expected) << int{mode} << " " << c.u << "," << c.v;
    }
    for (size_t i = 0; i < maps->One.size(); ++i) {
      ASSERT_EQ(maps->Two[i], maps->One[i] + 128) << i;
      ASSERT_GE(maps->One[i], 10);
      ASSERT_LE(maps->One[i], 127);
    }
  }
  EXPECT_EQ(&CurrentMap(*maps), &maps->Two);
  maps->CurrentLightMap = 1;
  EXPECT_EQ(&CurrentMap(*maps), &maps->One);
}

}  // namespace
}  // namespace video
