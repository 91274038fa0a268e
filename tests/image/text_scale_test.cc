#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "image/text_scale.h"

namespace {

TEST(TextScale, UpscaleFromXHeight) {
  struct Case {
    std::optional<double> xHeight;
    double factor;
    double terminal;  // read as one column
  };
  const Case cases[] = {
      {std::nullopt, 1, 1}, {0, 1, 1}, {2, 1, 1},   {3, 3, 3}, {4.4, 3, 3},
      {4.5, 2, 2},          {5, 2, 2}, {6, 2, 2},   {7, 2, 2}, {7.4, 2, 2},
      {7.5, 1, 2},          {8, 1, 2}, {8.9, 1, 2}, {9, 1, 1}, {12, 1, 1},
      {40, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xHeight ? std::to_string(*c.xHeight) : "none");
    EXPECT_EQ(image::upscaleFor(c.xHeight), c.factor);
    EXPECT_EQ(image::upscaleFor(c.xHeight, true), c.terminal);
  }
}

}  // namespace
