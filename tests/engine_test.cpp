#include <gtest/gtest.h>

#include "analysis.h"
TEST(Smoke, Name) { EXPECT_EQ(kartolov::PictureName(7, ".gif"), "Pic007.gif"); }
