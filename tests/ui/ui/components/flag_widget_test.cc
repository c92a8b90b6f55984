#include <gtest/gtest.h>
#include <gtkmm.h>

#include <string>

#include "core/constants/app_constants.h"
#include "core/models/server.h"
#include "core/models/vpn_server.h"
#include "platform/async/run.h"
#include "platform/io/http_client.h"
#include "platform/io/user_dirs.h"
#include "platform/ui/network_image.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/flag_widget.h"
#include "ui/components/premium_layout.h"

using namespace nelvo;

namespace {

const std::string kGlobe = "\U0001F30D";
const std::string kGermany = "\U0001F1E9\U0001F1EA";

std::string png(int w, int h) {
  auto pb = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, w, h);
  pb->fill(0xCC2222FF);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pb->gobj(), &buffer, &size, "png", nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

test::FakeResponse pngAnswer(int w = 60, int h = 40) { return {200, {{"Content-Type", "image/png"}}, png(w, h)}; }

class FlagWidgetTest : public uitest::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    platform::UserDirs::setOverrideRoot(home.path());
    cache = std::make_unique<platform::NetworkImageCache>(home.file("images"), &client);
    cache->allowLoopbackHttpForTesting(true);
  }
  void TearDown() override {
    WindowFixture::TearDown();
    platform::UserDirs::setOverrideRoot(std::nullopt);
  }
  FlagWidget* showFlag(std::optional<std::string> url, double w = 40, double h = 40, int ratio = 1) {
    FlagWidgetFields fields;
    fields.flagUrl = std::move(url);
    fields.flagEmoji = kGermany;
    fields.width = w;
    fields.height = h;
    fields.devicePixelRatio = ratio;
    fields.cache = cache.get();
    auto* flag = Gtk::manage(new FlagWidget(std::move(fields)));
    auto* box = Gtk::manage(new Gtk::Box());
    box->set_halign(Gtk::ALIGN_CENTER);
    box->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*flag, Gtk::PACK_SHRINK);
    window->add(*box);
    showWindow();
    return flag;
  }
  bool settled(FlagWidget* flag) {
    return uitest::pumpUntil([flag] { return flag->display() != FlagWidget::Display::kLoading; }, 10000);
  }
  static Gtk::Widget* named(FlagWidget* flag, const char* name) { return uitest::findNamed<Gtk::Widget>(flag, name); }
  static bool shows(FlagWidget* flag, const char* name) {
    auto* w = named(flag, name);
    return w && w->get_mapped();
  }

  test::TempDir home;
  platform::HttpClient client;
  test::FakeNelvoService svc;
  std::unique_ptr<platform::NetworkImageCache> cache;
};

TEST_F(FlagWidgetTest, ShowsTheLoopbackPictureDecodedAtTheShownSize) {
  svc.on("GET", "/flags/de.png", pngAnswer(90, 60));
  const struct {
    double w, h;
    int ratio;
    int decodedW, decodedH;
  } cases[] = {{40, 40, 1, 40, 40}, {30, 20, 2, 60, 40}, {24.4, 16.6, 1, 24, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.ratio));
    auto* flag = showFlag(svc.baseUrl() + "/flags/de.png", c.w, c.h, c.ratio);
    ASSERT_TRUE(settled(flag));
    uitest::settle();
    EXPECT_EQ(flag->display(), FlagWidget::Display::kPicture);
    EXPECT_TRUE(shows(flag, FlagWidget::kPictureName));
    EXPECT_FALSE(shows(flag, FlagWidget::kRingName));
    EXPECT_FALSE(shows(flag, FlagWidget::kEmojiName));
    ASSERT_TRUE(flag->picture()->pixbuf());
    EXPECT_EQ(flag->picture()->pixbuf()->get_width(), c.decodedW);
    EXPECT_EQ(flag->picture()->pixbuf()->get_height(), c.decodedH);
    EXPECT_EQ(flag->get_allocated_width(), static_cast<int>(std::lround(c.w))) << "shown at the flag's size";
    window->remove();
  }
  EXPECT_EQ(svc.requests("GET", "/flags/de.png").size(), 1u) << "later flags come from the cache";
}

TEST_F(FlagWidgetTest, ShowsTheRingWhileThePictureIsOnItsWay) {
  svc.stall("GET", "/flags/slow.png");
  auto* flag = showFlag(svc.baseUrl() + "/flags/slow.png");
  uitest::pumpUntil([&] { return svc.requests("GET", "/flags/slow.png").size() == 1; });
  uitest::settle();
  EXPECT_EQ(flag->display(), FlagWidget::Display::kLoading);
  auto* ring = uitest::findNamed<Gtk::Spinner>(flag, FlagWidget::kRingName);
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->get_mapped());
  EXPECT_TRUE(ring->property_active().get_value());
  EXPECT_LE(ring->get_allocated_width(), 20) << "a small ring";
  EXPECT_FALSE(shows(flag, FlagWidget::kEmojiName));
  EXPECT_FALSE(shows(flag, FlagWidget::kPictureName));
}

TEST_F(FlagWidgetTest, AnswersThatAreNoPictureShowTheEmojiBox) {
  const struct {
    const char* path;
    test::FakeResponse answer;
  } cases[] = {
      {"/flags/missing.png", {404, {}, "not found"}},
      {"/flags/broken.png", {500, {}, "boom"}},
      {"/flags/page.png", {200, {{"Content-Type", "text/html"}}, "<html><body>hello</body></html>"}},
      {"/flags/huge.png", {200, {{"Content-Type", "image/png"}},
                           png(60, 40) + std::string(platform::NetworkImageCache::kMaxImageBytes, 'x')}},
  };
  for (const auto& c : cases) svc.on("GET", c.path, c.answer);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto* flag = showFlag(svc.baseUrl() + c.path);
    ASSERT_TRUE(settled(flag));
    uitest::settle();
    EXPECT_EQ(flag->display(), FlagWidget::Display::kFailed);
    auto* emoji = uitest::findNamed<Gtk::Label>(flag, FlagWidget::kEmojiName);
    ASSERT_TRUE(emoji);
    EXPECT_TRUE(emoji->get_mapped());
    EXPECT_EQ(emoji->get_text(), kGermany);
    EXPECT_FALSE(shows(flag, FlagWidget::kRingName));
    EXPECT_FALSE(cache->isCached(svc.baseUrl() + c.path)) << "nothing of a bad answer is kept";
    window->remove();
  }
}

TEST_F(FlagWidgetTest, WithoutAnAddressTheEmojiIsLargerAndNothingIsFetched) {
  svc.on("GET", "/flags/missing.png", {404, {}, ""});
  int failedHeight = 0;
  {
    auto* failed = showFlag(svc.baseUrl() + "/flags/missing.png", 50, 50);
    ASSERT_TRUE(settled(failed));
    uitest::settle();
    failedHeight = uitest::findNamed<Gtk::Label>(failed, FlagWidget::kEmojiName)->get_allocated_height();
    window->remove();
  }
  for (const std::optional<std::string>& url : {std::optional<std::string>(), std::optional<std::string>("")}) {
    svc.clearRequests();
    auto* flag = showFlag(url, 50, 50);
    EXPECT_EQ(flag->display(), FlagWidget::Display::kEmoji);
    EXPECT_EQ(flag->picture(), nullptr);
    EXPECT_FALSE(named(flag, FlagWidget::kRingName));
    auto* emoji = uitest::findNamed<Gtk::Label>(flag, FlagWidget::kEmojiName);
    ASSERT_TRUE(emoji && emoji->get_mapped());
    // 60 % of the width against 40 % after a failed load.
    EXPECT_GT(emoji->get_allocated_height(), failedHeight * 1.3) << emoji->get_allocated_height() << " / " << failedHeight;
    EXPECT_EQ(svc.requestCount(), 0u);
    window->remove();
  }
}

// The flag disc: which input decides the content, and what it loads.
class FlagCircleTest : public FlagWidgetTest {
 protected:
  void SetUp() override {
    FlagWidgetTest::SetUp();
    AppConstants::setWebSiteUrlForTesting(svc.baseUrl());
    platform::NetworkImageCache::shared().allowLoopbackHttpForTesting(true);
  }
  void TearDown() override {
    platform::NetworkImageCache::shared().allowLoopbackHttpForTesting(false);
    AppConstants::setWebSiteUrlForTesting(std::nullopt);
    FlagWidgetTest::TearDown();
  }
};

TEST_F(FlagCircleTest, TheFirstInputThatAppliesDecidesTheContent) {
  using Rule = FlagDisc::Rule;
  VpnServer rowWithUrl;
  rowWithUrl.flag = kGermany;
  rowWithUrl.flagUrl = "https://cdn.example/de.png";
  rowWithUrl.countryCode = "FR";
  VpnServer rowWithCode;
  rowWithCode.flag = "\U0001F1EB\U0001F1F7";
  rowWithCode.countryCode = "FR";
  VpnServer rowWithNothing;
  Server flat;
  flat.flag = "\U0001F1EF\U0001F1F5";
  flat.countryCode = "jp";
  const std::string web = svc.baseUrl() + "/images/flags/";
  struct Case {
    const char* what;
    const VpnServer* row;
    const Server* server;
    const char* code;  // null: none
    Rule rule;
    std::optional<std::string> url;
    std::string emoji;
  };
  const Case cases[] = {
      {"row with its own address", &rowWithUrl, &flat, "de", Rule::kCatalogueRow, "https://cdn.example/de.png", kGermany},
      {"row with a country code", &rowWithCode, nullptr, nullptr, Rule::kCatalogueRow, web + "fr.png", rowWithCode.flag},
      {"row with neither", &rowWithNothing, nullptr, nullptr, Rule::kCatalogueRow, std::nullopt, rowWithNothing.flag},
      {"flat server", nullptr, &flat, "de", Rule::kServer, web + "jp.png", flat.flag},
      {"code de", nullptr, nullptr, "de", Rule::kCountryCode, web + "de.png", kGlobe},
      {"code DE", nullptr, nullptr, "DE", Rule::kCountryCode, web + "de.png", kGlobe},
      {"code of three letters", nullptr, nullptr, "deu", Rule::kCountryCode, std::nullopt, kGlobe},
      {"code of one letter", nullptr, nullptr, "d", Rule::kCountryCode, std::nullopt, kGlobe},
      {"code xx", nullptr, nullptr, "xx", Rule::kGlobe, std::nullopt, ""},
      {"code Xx", nullptr, nullptr, "Xx", Rule::kGlobe, std::nullopt, ""},
      {"empty code", nullptr, nullptr, "", Rule::kGlobe, std::nullopt, ""},
      {"nothing", nullptr, nullptr, nullptr, Rule::kGlobe, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FlagCircleOptions options;
    options.server = c.server;
    if (c.code) options.countryCode = c.code;
    FlagDisc* disc = PremiumLayout::flagCircle(*window, c.row, 48, options);
    EXPECT_EQ(disc->rule(), c.rule);
    if (c.rule == Rule::kGlobe) {
      EXPECT_EQ(disc->flag(), nullptr);
    } else {
      ASSERT_NE(disc->flag(), nullptr);
      EXPECT_EQ(disc->flag()->flagUrl().value_or("<none>"), c.url.value_or("<none>"));
      EXPECT_EQ(disc->flag()->flagEmoji(), c.emoji);
    }
    delete disc;
  }
}

TEST_F(FlagCircleTest, ACountryCodeLoadsTheFlagAndFallsBackToTheGlobe) {
  svc.on("GET", "/images/flags/de.png", pngAnswer());
  svc.on("GET", "/images/flags/fr.png", {404, {}, ""});
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  FlagDisc* de = PremiumLayout::flagCircle(*window, nullptr, 48, {.countryCode = "de"});
  FlagDisc* fr = PremiumLayout::flagCircle(*window, nullptr, 48, {.countryCode = "fr"});
  FlagDisc* xx = PremiumLayout::flagCircle(*window, nullptr, 48, {.countryCode = "xx"});
  for (auto* disc : {de, fr, xx}) column->pack_start(*disc, Gtk::PACK_SHRINK);
  window->add(*column);
  showWindow();
  ASSERT_TRUE(settled(de->flag()));
  ASSERT_TRUE(settled(fr->flag()));
  uitest::settle();
  EXPECT_EQ(de->flag()->display(), FlagWidget::Display::kPicture);
  EXPECT_EQ(fr->flag()->display(), FlagWidget::Display::kFailed);
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(fr, FlagWidget::kEmojiName)->get_text(), kGlobe);
  EXPECT_EQ(xx->flag(), nullptr);
  EXPECT_EQ(svc.requestCount(), 2u) << "the globe disc fetches nothing";
  for (auto* disc : {de, fr, xx}) {
    EXPECT_EQ(disc->get_allocated_width(), 48);
    EXPECT_EQ(disc->get_allocated_height(), 48);
    EXPECT_TRUE(disc->hasGloss()) << "the built gloss picture is found";
  }
  EXPECT_LT(de->flag()->get_allocated_width(), 48) << "the flag sits inside the rim";
}

}  // namespace
