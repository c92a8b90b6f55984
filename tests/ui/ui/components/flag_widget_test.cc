/*
 * Drives the flag widget, the round flag disc and the language badge in a real GTK window and
 * checks what ends up on screen. Pictures come from a fake HTTP service on loopback: a test
 * registers answers or stalls on `svc`, shows a widget, pumps the main loop until loading ends,
 * then inspects layers, sizes and the requests received. FlagWidgetTest gives flags a private
 * image cache under a temporary directory, while FlagCircleTest builds on it and also redirects
 * the web site address and opens the shared cache to loopback. The screenshot tests render whole
 * pages and check the problems and texts reported for them.
 */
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
#include "core/themes/premium_ui_tokens.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/temp_dir.h"
#include "tests/fakes/test_pictures.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/components/flag_widget.h"
#include "ui/components/language_flag_badge.h"
#include "ui/components/premium_layout.h"

namespace nelvo {

namespace {

// Expected emoji when a disc is chosen by country code alone, since a code brings no flag emoji of
// its own.
const std::string kGlobe = "\U0001F30D";
const std::string kGermany = "\U0001F1E9\U0001F1EA";

// The colour is packed as red, green, blue, alpha, so the picture is an opaque red.
std::string png(int w, int h) { return test::solidPng(w, h, 0xCC2222FF); }

// The default 60x40 picture is 3:2, unlike the square 40x40 box that showFlag uses by default.
test::FakeResponse pngAnswer(int w = 60, int h = 40) { return {200, {{"Content-Type", "image/png"}}, png(w, h)}; }

FlagCircleOptions byCode(const std::string& code) {
  FlagCircleOptions options;
  options.countryCode = code;
  return options;
}

// Only the address of `server` is stored, so the server has to outlive the options and whatever
// still reads them.
FlagCircleOptions byServer(const Server& server) {
  FlagCircleOptions options;
  options.server = &server;
  return options;
}

// A flag of three equal stripes, as the service would serve one.
test::FakeResponse stripesAnswer(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool vertical) {
  // The pixbuf has no alpha channel, and its 60 columns divide evenly into three vertical stripes
  // of 20.
  auto pb = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 60, 40);
  const std::uint32_t colours[] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // A sub-pixbuf shares its parent's pixels, so filling `part` paints straight into `pb`. The 40
    // rows do not divide by three: horizontal stripes start at rows 0, 13 and 26, the first two
    // are 13 high, and the last takes 40 - 26 = 14 so that no row stays unpainted.
    auto part = vertical ? Gdk::Pixbuf::create_subpixbuf(pb, i * 20, 0, 20, 40)
                         : Gdk::Pixbuf::create_subpixbuf(pb, 0, i * 40 / 3, 60, i == 2 ? 40 - 2 * 40 / 3 : 40 / 3);
    // Pixbuf::fill wants the alpha in the lowest byte, so 0xDD0000 becomes 0xDD0000FF.
    part->fill((colours[i] << 8) | 0xFF);
  }
  return {200, {{"Content-Type", "image/png"}}, test::pngOf(pb)};
}

// Shows one flag at a time in the fixture's window, with its own cache and service, so requests
// can be counted per test.
class FlagWidgetTest : public uitest::WindowFixture {
 protected:
  // The base goes first because it prepares the window. The user directories are moved into the
  // temporary home, and the cache gets a folder there too, so tests share no pictures through it.
  // The fake service speaks plain HTTP on loopback, which the cache is told to accept.
  void SetUp() override {
    WindowFixture::SetUp();
    platform::UserDirs::setOverrideRoot(home.path());
    cache = std::make_unique<platform::NetworkImageCache>(home.file("images"), &client);
    cache->allowLoopbackHttpForTesting(true);
  }
  // The window is taken down while the directory override is still in place, and only then is the
  // process-wide override cleared for later tests.
  void TearDown() override {
    WindowFixture::TearDown();
    platform::UserDirs::setOverrideRoot(std::nullopt);
  }
  // Builds a flag from the given fields and puts it on screen. The centred box keeps the window
  // from stretching the flag beyond the size it asks for. The widgets are managed, so the window's
  // content owns the flag: after `window->remove()` the returned pointer must not be used. The
  // window holds a single child, so a test that shows several flags has to remove one before
  // showing the next.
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
  // True once the flag has left kLoading, whichever way it went. A failed load counts as settled
  // too, so tests still check `display()` afterwards. False means the wait ran out.
  bool settled(FlagWidget* flag) {
    return uitest::pumpUntil([flag] { return flag->display() != FlagWidget::Display::kLoading; }, 30000);
  }
  static Gtk::Widget* named(FlagWidget* flag, const char* name) { return uitest::findNamed<Gtk::Widget>(flag, name); }
  // Tests for mapped, not just present, because a layer may exist and be hidden. A layer that was
  // never built also gives false; where that difference matters, tests look at `named` directly.
  static bool shows(FlagWidget* flag, const char* name) {
    auto* w = named(flag, name);
    return w && w->get_mapped();
  }

  // Members are destroyed in reverse order, so `cache` goes before the `client` it points to and
  // before the temporary directory its folder lies in. Keep it declared last.
  test::TempDir home;
  platform::HttpClient client;
  test::FakeNelvoService svc;
  std::unique_ptr<platform::NetworkImageCache> cache;
};

TEST_F(FlagWidgetTest, ShowsTheLoopbackPictureDecodedAtTheShownSize) {
  svc.on("GET", "/flags/de.png", pngAnswer(90, 60));
  // The decoded size is the shown size times the pixel ratio, rounded: 30x20 at ratio 2 gives
  // 60x40, and 24.4x16.6 at ratio 1 gives 24x17. The served picture is 90x60, so none of the
  // expected sizes can come from skipping the scaling.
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
    // The pixel ratio affects only the decoding: the 30x20 flag at ratio 2 holds 60 pixels across
    // but still takes up 30 in the layout.
    EXPECT_EQ(flag->get_allocated_width(), static_cast<int>(std::lround(c.w))) << "shown at the flag's size";
    window->remove();
  }
  // Three flags with three decoded sizes lead to one request, so the cached picture has to serve
  // sizes other than the one it was first fetched for.
  EXPECT_EQ(svc.requests("GET", "/flags/de.png").size(), 1u) << "later flags come from the cache";
}

// Each state's layer sits over the box where an overlay would put it (the
// emoji across the width and centred down it, the ring centred, the
// picture over the whole box), and draws in the window of the widget
// around the flag: the flag adds no windows between them.
TEST_F(FlagWidgetTest, EachLayerSitsOverTheBoxInTheWindowAroundIt) {
  svc.on("GET", "/flags/de.png", pngAnswer(90, 60));
  // A stalled request gets no answer, which holds the flag in its loading state for as long as the
  // ring is being measured.
  svc.stall("GET", "/flags/slow.png");
  // One case per state: no address gives the emoji, a stalled address the ring, an answered one
  // the picture. The two flags say along which axes the layer has to match the box; along the
  // other axes it has to be centred.
  const struct {
    const char* name;
    std::optional<std::string> path;
    const char* layer;
    bool fillsWidth, fillsHeight;
  } cases[] = {
      {"emoji", std::nullopt, FlagWidget::kEmojiName, true, false},
      {"ring", "/flags/slow.png", FlagWidget::kRingName, false, false},
      {"picture", "/flags/de.png", FlagWidget::kPictureName, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* flag = showFlag(c.path ? std::optional<std::string>(svc.baseUrl() + *c.path) : std::nullopt, 30, 21);
    auto* layer = named(flag, c.layer);
    ASSERT_TRUE(layer);
    // GTK reports an allocation of 1x1 for a widget that has not been laid out yet, so being
    // mapped is not enough; the width must have grown past 1 before positions mean anything.
    ASSERT_TRUE(uitest::pumpUntil([&] { return layer->get_mapped() && layer->get_allocated_width() > 1; }, 30000));
    uitest::settle();
    EXPECT_FALSE(flag->get_has_window());
    // A layer with a window of its own (the picture view) has it right in the window around the flag.
    const auto drawsIn = layer->get_has_window() ? layer->get_window()->get_parent() : layer->get_window();
    EXPECT_EQ(drawsIn, flag->get_parent()->get_window()) << "the flag adds no windows";
    const Gtk::Allocation box = flag->get_allocation(), at = layer->get_allocation();
    // Each half is rounded down separately, which is not the same as halving the difference. For a
    // box 30 wide and a layer 15 wide this gives 15 - 7 = 8, while (30 - 15) / 2 would give 7. The
    // expected position depends on this form.
    const int centredX = box.get_x() + box.get_width() / 2 - at.get_width() / 2;
    const int centredY = box.get_y() + box.get_height() / 2 - at.get_height() / 2;
    if (c.fillsWidth) {
      EXPECT_EQ(at.get_x(), box.get_x());
      EXPECT_EQ(at.get_width(), box.get_width());
    } else {
      // Of the three cases only the ring gets here, and it has to be strictly narrower than the
      // box, or being centred would prove nothing.
      EXPECT_EQ(at.get_x(), centredX);
      EXPECT_LT(at.get_width(), box.get_width());
    }
    if (c.fillsHeight) {
      EXPECT_EQ(at.get_y(), box.get_y());
      EXPECT_EQ(at.get_height(), box.get_height());
    } else {
      EXPECT_EQ(at.get_y(), centredY);
    }
    EXPECT_EQ(box.get_width(), 30);
    EXPECT_EQ(box.get_height(), 21) << "the layers never resize the box";
    window->remove();
  }
}

TEST_F(FlagWidgetTest, ShowsTheRingWhileThePictureIsOnItsWay) {
  svc.stall("GET", "/flags/slow.png");
  auto* flag = showFlag(svc.baseUrl() + "/flags/slow.png");
  // Waits for the request to reach the service, so the ring is checked during a load that is
  // really under way and not before it began.
  uitest::pumpUntil([&] { return svc.requests("GET", "/flags/slow.png").size() == 1; });
  uitest::settle();
  EXPECT_EQ(flag->display(), FlagWidget::Display::kLoading);
  auto* ring = uitest::findNamed<Gtk::Spinner>(flag, FlagWidget::kRingName);
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->get_mapped());
  // A mapped spinner can stand still, so its active property is checked as well.
  EXPECT_TRUE(ring->property_active().get_value());
  EXPECT_LE(ring->get_allocated_width(), 20) << "a small ring";
  EXPECT_FALSE(shows(flag, FlagWidget::kEmojiName));
  EXPECT_FALSE(shows(flag, FlagWidget::kPictureName));
}

TEST_F(FlagWidgetTest, AnswersThatAreNoPictureShowTheEmojiBox) {
  // Two error statuses, a good status with a type that is no image, and a body that is too large.
  // The last one starts with a real PNG and has the right type, and its padding alone is
  // kMaxImageBytes long, so the whole exceeds that limit by the length of the PNG.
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
    // The failed state shows the emoji handed over in the fields, which showFlag sets to kGermany.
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
  // Height of the emoji after a failed load in a box of the same 50x50 size, kept as the measure
  // for the larger emoji below.
  int failedHeight = 0;
  {
    auto* failed = showFlag(svc.baseUrl() + "/flags/missing.png", 50, 50);
    ASSERT_TRUE(settled(failed));
    uitest::settle();
    // Read before the window drops its content, because the label is destroyed along with the
    // flag.
    failedHeight = uitest::findNamed<Gtk::Label>(failed, FlagWidget::kEmojiName)->get_allocated_height();
    window->remove();
  }
  // A missing address and an empty one have to behave alike: neither may start a load.
  for (const std::optional<std::string>& url : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // Forgets the request made for the failed flag, and starts each round from zero for the count
    // at its end.
    svc.clearRequests();
    auto* flag = showFlag(url, 50, 50);
    // Checked without waiting for `settled`: with nothing to load, the flag is in its final state
    // as soon as it is shown.
    EXPECT_EQ(flag->display(), FlagWidget::Display::kEmoji);
    // The picture view and the ring are not even built here, which is stricter than being hidden.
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
  // The service of the base fixture supplies the base address, so it has to be set up first. Discs
  // are given no cache by these tests and load through the shared one, which is why that one needs
  // the loopback permission here.
  void SetUp() override {
    FlagWidgetTest::SetUp();
    AppConstants::setWebSiteUrlForTesting(svc.baseUrl());
    platform::NetworkImageCache::shared().allowLoopbackHttpForTesting(true);
  }
  // Undoes both settings in reverse order. They are global and outlive the fixture, so leaving
  // them set would point later tests at a service that is gone.
  void TearDown() override {
    platform::NetworkImageCache::shared().allowLoopbackHttpForTesting(false);
    AppConstants::setWebSiteUrlForTesting(std::nullopt);
    FlagWidgetTest::TearDown();
  }
};

TEST_F(FlagCircleTest, TheFirstInputThatAppliesDecidesTheContent) {
  using Rule = FlagDisc::Rule;
  // The address and the country code disagree on purpose: the German address has to win over the
  // "FR" that would lead to fr.png.
  VpnServer rowWithUrl;
  rowWithUrl.flag = kGermany;
  rowWithUrl.flagUrl = "https://cdn.example/de.png";
  rowWithUrl.countryCode = "FR";
  VpnServer rowWithCode;
  rowWithCode.flag = "\U0001F1EB\U0001F1F7";
  rowWithCode.countryCode = "FR";
  VpnServer rowWithNothing;
  // The lower case "jp" appears in no other input, so jp.png can only have come from the server.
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
    // Without a value, the flag is expected to have no address and therefore to load nothing.
    std::optional<std::string> url;
    std::string emoji;
  };
  // Order of precedence: catalogue row, flat server, country code, globe. The first case supplies
  // three inputs at once and the row wins. Codes are lowered for the address, so "DE" gives
  // de.png. A code that is not two letters long still falls under kCountryCode but gets no
  // address, while "xx" in either spelling, an empty code and no input at all lead to the globe.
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
    // A null code leaves the option at its default, while "" is really assigned, so "nothing" and
    // "empty code" are separate cases.
    if (c.code) options.countryCode = c.code;
    FlagDisc* disc = PremiumLayout::flagCircle(*window, c.row, 48, options);
    EXPECT_EQ(disc->rule(), c.rule);
    // The globe disc contains no flag widget, so there is no address or emoji to compare.
    if (c.rule == Rule::kGlobe) {
      EXPECT_EQ(disc->flag(), nullptr);
    } else {
      ASSERT_NE(disc->flag(), nullptr);
      // Both sides fall back to the same marker, so two missing addresses compare equal and a
      // mismatch prints readable text.
      EXPECT_EQ(disc->flag()->flagUrl().value_or("<none>"), c.url.value_or("<none>"));
      EXPECT_EQ(disc->flag()->flagEmoji(), c.emoji);
    }
    // The disc was never put into a container, so nothing else would destroy it.
    delete disc;
  }
}

TEST_F(FlagCircleTest, ACountryCodeLoadsTheFlagAndFallsBackToTheGlobe) {
  svc.on("GET", "/images/flags/de.png", pngAnswer());
  svc.on("GET", "/images/flags/fr.png", {404, {}, ""});
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  // One disc for each outcome: "de" is answered with a picture, "fr" with a 404, and "xx" gets the
  // globe without any load.
  FlagDisc* de = PremiumLayout::flagCircle(*window, nullptr, 48, byCode("de"));
  FlagDisc* fr = PremiumLayout::flagCircle(*window, nullptr, 48, byCode("fr"));
  FlagDisc* xx = PremiumLayout::flagCircle(*window, nullptr, 48, byCode("xx"));
  for (auto* disc : {de, fr, xx}) column->pack_start(*disc, Gtk::PACK_SHRINK);
  window->add(*column);
  showWindow();
  // The "xx" disc has no flag to wait for, so only the two loading ones are awaited.
  ASSERT_TRUE(settled(de->flag()));
  ASSERT_TRUE(settled(fr->flag()));
  uitest::settle();
  EXPECT_EQ(de->flag()->display(), FlagWidget::Display::kPicture);
  EXPECT_EQ(fr->flag()->display(), FlagWidget::Display::kFailed);
  EXPECT_EQ(uitest::findNamed<Gtk::Label>(fr, FlagWidget::kEmojiName)->get_text(), kGlobe);
  EXPECT_EQ(xx->flag(), nullptr);
  // One request for "de" and one for "fr".
  EXPECT_EQ(svc.requestCount(), 2u) << "the globe disc fetches nothing";
  for (auto* disc : {de, fr, xx}) {
    EXPECT_EQ(disc->get_allocated_width(), 48);
    EXPECT_EQ(disc->get_allocated_height(), 48);
    EXPECT_TRUE(disc->hasGloss()) << "the built gloss picture is found";
  }
  EXPECT_LT(de->flag()->get_allocated_width(), 48) << "the flag sits inside the rim";
}

TEST_F(FlagCircleTest, ScreenshotsOfTheFlagDiscsAndTheBrandMarks) {
  svc.on("GET", "/images/flags/de.png", stripesAnswer(0x000000, 0xDD0000, 0xFFCE00, false));
  svc.on("GET", "/images/flags/fr.png", stripesAnswer(0x0055A4, 0xFFFFFF, 0xEF4135, true));
  svc.on("GET", "/images/flags/nl.png", stripesAnswer(0xAE1C28, 0xFFFFFF, 0x21468B, false));
  // The code "it" is left out of the loads below because its 404 is wanted: its disc has to end in
  // the failed state.
  svc.on("GET", "/images/flags/it.png", {404, {}, ""});
  // The pictures are fetched once here, so every language's picture shows them.
  for (const char* code : {"de", "fr", "nl"})
    ASSERT_TRUE(platform::runTask(platform::NetworkImageCache::shared().load(svc.baseUrl() + "/images/flags/" + code + ".png")));
  VpnServer row;
  row.flag = kGermany;
  row.countryCode = "DE";
  Server flat;
  flat.flag = "\U0001F1EB\U0001F1F7";
  flat.countryCode = "FR";
  nelvo::testing::ScreenshotChecks checks;
  checks.untranslated = {"NelvoVPN"};
  checks.sizes = {{FlagDisc::kName, 48, 48}};
  // The builder creates the page afresh and returns managed widgets, so it must not keep pointers
  // between calls. It uses `row` and `flat` by reference, which works because both outlive the
  // call.
  auto shots = nelvo::testing::captureScreenshots("premium_layout", "flags_and_brand", [&](Gtk::Widget& page) -> Gtk::Widget* {
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 18));
    column->set_margin_top(20);
    column->set_margin_start(16);
    column->set_margin_end(16);
    auto* discs = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
    discs->set_halign(Gtk::ALIGN_CENTER);
    discs->pack_start(*PremiumLayout::flagCircle(page, &row, 48), Gtk::PACK_SHRINK);
    discs->pack_start(*PremiumLayout::flagCircle(page, nullptr, 48, byServer(flat)), Gtk::PACK_SHRINK);
    // Lower case "nl" loads a picture, "it" fails and shows the globe emoji, and upper case "XX"
    // shows the globe icon without loading.
    discs->pack_start(*PremiumLayout::flagCircle(page, nullptr, 48, byCode("nl")), Gtk::PACK_SHRINK);
    discs->pack_start(*PremiumLayout::flagCircle(page, nullptr, 48, byCode("it")), Gtk::PACK_SHRINK);
    discs->pack_start(*PremiumLayout::flagCircle(page, nullptr, 48, byCode("XX")), Gtk::PACK_SHRINK);
    column->pack_start(*discs, Gtk::PACK_SHRINK);
    auto* small = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    small->set_halign(Gtk::ALIGN_CENTER);
    small->pack_start(*PremiumLayout::flagCircle(page, &row, 28), Gtk::PACK_SHRINK);
    small->pack_start(*PremiumLayout::flagCircle(page, nullptr, 28, byCode("xx")), Gtk::PACK_SHRINK);
    column->pack_start(*small, Gtk::PACK_SHRINK);
    column->pack_start(*PremiumLayout::brandWordmark(page, PremiumUiTokens::textPrimary(page)), Gtk::PACK_SHRINK);
    column->pack_start(*PremiumLayout::brandWordmark(page, PremiumUiTokens::kBrandYellow), Gtk::PACK_SHRINK);
    column->pack_start(*PremiumLayout::brandChip(page), Gtk::PACK_SHRINK);
    column->show_all();
    return column;
  }, checks);
  ASSERT_EQ(shots.size(), 3u);
  // The row and the flat server have flag emojis of their own, and neither is in the expected
  // texts, so finding one would mean that a picture did not load. The brand name appears three
  // times, for two wordmarks and one chip.
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.path);
    EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
    // The one failed code shows the globe emoji; the rest are pictures or the globe icon.
    EXPECT_EQ(shot.texts, (std::vector<std::string>{kGlobe, "NelvoVPN", "NelvoVPN", "NelvoVPN"}));
  }
}

TEST(LanguageFlagBadgeScreenshots, TheSixLanguagesAndAnUnknownCode) {
  // This test has no window fixture, so GTK has to be started by hand before any widget is made.
  uitest::ensureGtk();
  nelvo::testing::ScreenshotChecks checks;
  checks.sizes = {{LanguageFlagBadge::kName, 36, 36}};
  checks.untranslated = {"en", "es", "fr", "de", "ar", "ru", "pt"};
  auto shots = nelvo::testing::captureScreenshots("language_flag_badge", "languages", [](Gtk::Widget&) -> Gtk::Widget* {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->set_margin_top(24);
    row->set_halign(Gtk::ALIGN_CENTER);
    for (const char* code : {"en", "es", "fr", "de", "ar", "ru", "pt"}) {
      auto* slot = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
      slot->set_size_request(40, 64);
      auto* badge = Gtk::manage(new LanguageFlagBadge(code));
      // A picture is expected for each listed code, the unknown one included. The check is an
      // EXPECT because ASSERT returns without a value, which does not compile in a lambda that
      // returns a widget.
      EXPECT_TRUE(badge->hasPicture()) << code;
      slot->pack_start(*badge, Gtk::PACK_SHRINK);
      auto* label = Gtk::manage(new Gtk::Label());
      label->set_text(code);
      slot->pack_start(*label, Gtk::PACK_SHRINK);
      row->pack_start(*slot, Gtk::PACK_SHRINK);
    }
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
    column->pack_start(*row, Gtk::PACK_SHRINK);
    auto* large = Gtk::manage(new LanguageFlagBadge("ar", 56));
    // Another name keeps this 56 pixel badge apart from those the 36x36 rule looks for under
    // kName.
    large->set_name("language_flag_badge_large");
    column->pack_start(*large, Gtk::PACK_SHRINK);
    column->show_all();
    return column;
  }, checks);
  ASSERT_EQ(shots.size(), 3u);
  for (const auto& shot : shots) EXPECT_TRUE(shot.problems.empty()) << ::testing::PrintToString(shot.problems);
}

}  // namespace

}  // namespace nelvo
