#include <gtest/gtest.h>
#include <gtkmm.h>
#include <webp/encode.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/ui/frame_callbacks.h"
#include "platform/ui/images.h"
#include "tests/fakes/ui_test_support.h"

namespace nelvo::platform {
namespace fs = std::filesystem;

namespace {

class ImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nelvo::uitest::ensureGtk();
    root = fs::temp_directory_path() / ("nelvo-assets-" + std::to_string(getpid()));
    fs::create_directories(root / "assets/icons");
    std::ofstream(root / "assets/icons/dot.svg")
        << "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' height='10' fill='#005CE5'/></svg>";
    // A 4x2 red WebP and the same as PNG.
    std::vector<uint8_t> rgba(4 * 2 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = 255, rgba[i + 3] = 255;
    uint8_t* out = nullptr;
    size_t size = WebPEncodeLosslessRGBA(rgba.data(), 4, 2, 16, &out);
    std::ofstream(root / "assets/icons/red.webp", std::ios::binary).write(reinterpret_cast<char*>(out), size);
    WebPFree(out);
    auto png = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, 4, 2);
    png->fill(0x00FF00FF);
    png->save((root / "assets/icons/green.png").string(), "png");
    AssetImages::setAssetRoot(root.string());
  }
  void TearDown() override {
    AssetImages::setAssetRoot("");
    fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(ImagesTest, AssetsDecodeByTypeAndSize) {
  auto svg = AssetImages::load("assets/icons/dot.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->get_width(), 20);
  EXPECT_EQ(svg->get_height(), 10);
  auto svgBig = AssetImages::load("icons/dot.svg", 80);  // prefix added; height follows the aspect
  ASSERT_TRUE(svgBig);
  EXPECT_EQ(svgBig->get_height(), 40);

  auto webp = AssetImages::load("assets/icons/red.webp");
  ASSERT_TRUE(webp);
  EXPECT_EQ(webp->get_width(), 4);
  const guint8* px = webp->get_pixels();
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(px[1], 0);

  auto png = AssetImages::load("assets/icons/green.png", 8, 8);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->get_width(), 8);
  EXPECT_EQ(png->get_pixels()[1], 255);
}

TEST_F(ImagesTest, MissingBrokenAndEscapingPathsGiveNothing) {
  EXPECT_FALSE(AssetImages::load("assets/icons/none.png"));
  std::ofstream(root / "assets/icons/broken.png") << "not a picture";
  EXPECT_FALSE(AssetImages::load("assets/icons/broken.png"));
  EXPECT_EQ(AssetImages::resolve("assets/../secret.txt"), "");
  EXPECT_EQ(AssetImages::resolve("/etc/passwd"), (root / "assets/etc/passwd").string());
  EXPECT_EQ(AssetImages::resolve("assets/icons/../icons/dot.svg"), (root / "assets/icons/dot.svg").string());
  ImageView view("assets/icons/dot.svg", ImageFit::kCover);
  EXPECT_TRUE(view.hasImage());
  ImageView missing("assets/icons/none.webp");
  EXPECT_FALSE(missing.hasImage());
}

// The picture a view keeps for its frames is made for the surface it draws
// on (on X a pixmap of the display): every frame on the window shows it, and
// a draw on another kind of surface (a screenshot) or at a new size makes it
// again rather than showing the old one.
TEST_F(ImagesTest, AViewShowsItsPictureInEveryFrameOnTheWindowAndInADrawOfItsOwn) {
  Gtk::Window window;
  auto* view = Gtk::manage(new ImageView("assets/icons/dot.svg", ImageFit::kCover));
  view->set_size_request(40, 20);
  window.add(*view);
  window.set_default_size(40, 20);
  int frames = 0;
  auto countFrame = [&] { platform::addPostFrameCallback(*view, [&] { ++frames; }); };
  // The colour at the middle of the view as the display shows it, as 0xRRGGBB.
  auto shownMiddle = [&]() -> std::uint32_t {
    auto shot = Gdk::Pixbuf::create(view->get_window(), view->get_allocated_width() / 2,
                                    view->get_allocated_height() / 2, 1, 1);
    if (!shot) return 0xDEADu;
    const guint8* p = shot->get_pixels();
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  };
  countFrame();
  window.show_all();
  ASSERT_TRUE(nelvo::uitest::pumpUntil([&] { return frames == 1; }));
  EXPECT_EQ(shownMiddle(), 0x005CE5u);

  // A later frame draws from what the view kept.
  countFrame();
  view->queue_draw();
  ASSERT_TRUE(nelvo::uitest::pumpUntil([&] { return frames == 2; }));
  EXPECT_EQ(shownMiddle(), 0x005CE5u);

  // A draw of its own into memory, then the window again at a new size.
  EXPECT_EQ(nelvo::uitest::drawnPixel(*view, 20, 10), 0xFF005CE5u);
  countFrame();
  window.resize(60, 30);
  view->set_size_request(60, 30);
  ASSERT_TRUE(nelvo::uitest::pumpUntil([&] { return frames == 3 && view->get_allocated_width() == 60; }));
  countFrame();
  view->queue_draw();
  ASSERT_TRUE(nelvo::uitest::pumpUntil([&] { return frames == 4; }));
  EXPECT_EQ(shownMiddle(), 0x005CE5u);
}

}  // namespace

}  // namespace nelvo::platform
