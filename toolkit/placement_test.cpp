#include "toolkit/placement.h"

#include <gtest/gtest.h>

namespace tk {
namespace {

TEST(PlacementTest, CentresThenClampsToWorkArea) {
  const Desktop one{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}}, 0};
  EXPECT_EQ(CentredPosition(881, 700, one), (Point{519, 190}));

  Desktop small = one;
  small.monitors[0].work_area = {0, 30, 800, 600};
  EXPECT_EQ(CentredPosition(881, 700, small), (Point{0, 30}));
  small.monitors[0].work_area = {100, 0, 1820, 700};
  EXPECT_EQ(CentredPosition(400, 300, small), (Point{760, 390}));

  // Two monitors: centred on the primary one, clamped to its work area.
  Desktop two{{0, 0, 3840, 1080},
              {0, 0, 3840, 1080},
              {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, {{1920, 0, 1920, 1080}, {1920, 0, 1920, 1000}}},
              1};
  EXPECT_EQ(CentredPosition(881, 700, two), (Point{1920 + 519, 190}));
  EXPECT_EQ(CentredPosition(800, 1000, two), (Point{1920 + 560, 0}));

  // No monitor holds the centre: the desktop's work area holds.
  Desktop none{{0, 0, 1000, 800}, {0, 0, 600, 500}, {}, 0};
  EXPECT_EQ(CentredPosition(400, 400, none), (Point{200, 100}));
}

TEST(PlacementTest, ScalesToDensity) {
  EXPECT_EQ(ScaleToDensity(881, 96), 881);
  EXPECT_EQ(ScaleToDensity(700, 144), 1050);
  EXPECT_EQ(ScaleToDensity(25, 144), 38);  // 37.5 rounds up
  EXPECT_EQ(ScaleToDensity(56, 192), 112);
}

}  // namespace
}  // namespace tk
