// The onboarding pictures are drawn by us as SVG and rendered to PNG by the
// build: each one the screens name must be there, at its size, with something
// drawn on it.
#include <gtest/gtest.h>

#include "platform/ui/images.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo {
namespace {

using platform::AssetImages;

// Share of pixels that are not fully transparent.
double coverage(const Glib::RefPtr<Gdk::Pixbuf>& pb) {
  if (!pb->get_has_alpha()) return 1.0;
  const int w = pb->get_width(), h = pb->get_height(), stride = pb->get_rowstride();
  const guint8* px = pb->get_pixels();
  long drawn = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) drawn += px[y * stride + x * 4 + 3] != 0;
  return static_cast<double>(drawn) / (static_cast<double>(w) * h);
}

TEST(OnboardingPicturesTest, EveryPictureIsRenderedAtItsSizeWithItsDrawing) {
  struct Case {
    const char* path;
    int width, height;
    double minCoverage;  // the mascots stand free on a transparent ground
  };
  const Case cases[] = {
      {"assets/onboarding/mascot/sleepy.png", 512, 512, 0.3},
      {"assets/onboarding/mascot/alert.png", 512, 512, 0.3},
      {"assets/onboarding/mascot/wink.png", 512, 512, 0.3},
      {"assets/onboarding/mascot/default.png", 512, 512, 0.3},
      {"assets/onboarding/mascot/calm.png", 512, 512, 0.3},
      {"assets/onboarding/adguard_onboarding.png", 720, 800, 0.95},
      {"assets/onboarding/support_onboarding.png", 720, 800, 0.95},
      {"assets/vpn/icons/nelvo_logo.png", 256, 256, 0.3},
  };
  uitest::ensureGtk();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto pb = AssetImages::load(c.path);
    ASSERT_TRUE(pb);
    EXPECT_EQ(pb->get_width(), c.width);
    EXPECT_EQ(pb->get_height(), c.height);
    EXPECT_GE(coverage(pb), c.minCoverage);
  }
}

}  // namespace
}  // namespace nelvo
