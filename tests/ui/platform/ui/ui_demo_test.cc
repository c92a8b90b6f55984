// The demo page of the UI layer: every part on one screen inside the window
// frame, rendered by the screenshot harness in English, German and Arabic:
//   build/tests/screenshots/ui_demo/page_<lang>.png   the page with a snack bar
//   build/tests/screenshots/ui_demo/sheet_<lang>.png  the same with a modal sheet open
#include <gtest/gtest.h>
#include <gtkmm.h>


#include "core/themes/app_themes.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/format_utils.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/run.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/css.h"
#include "platform/ui/images.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notifier_builder.h"
#include "platform/ui/overlay.h"
#include "platform/ui/reorderable_list.h"
#include "tests/fakes/screenshot_harness.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/desktop_layout.h"
#include "ui/widgets/haptic_reorderable_delayed_drag_start_listener.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

// An xalign of 0 means the start side: GTK mirrors it in right-to-left text, so the Arabic page
// lines up at the right. A null class leaves the label plain for styled() to dress. The managed
// label belongs to the container it is packed into.
Gtk::Label* label(const std::string& text, const char* cls) {
  auto* l = Gtk::manage(new Gtk::Label(text));
  l->set_xalign(0);
  if (cls) l->get_style_context()->add_class(cls);
  return l;
}

// Hands back the widget it was given, so a label can be made, styled and packed in one expression.
Gtk::Widget* styled(Gtk::Widget* w, const TextAppearance& style) {
  PremiumUiTokens::applyTextStyle(*w, style);
  return w;
}

Gtk::Widget* tile(const std::string& caption, const std::string& value, const BoxDecoration& deco) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  PremiumUiTokens::applyDecoration(*box, deco);
  for (auto* l : {label(caption, "body-small"), label(value, "title-medium")}) {
    l->set_margin_start(12);
    l->set_margin_end(12);
    box->pack_start(*l, false, false);
  }
  // The children come back in packing order, caption first and value last. The outer margins go on
  // those two, which leaves the 2 px box spacing as the gap between them.
  box->get_children().front()->set_margin_top(8);
  box->get_children().back()->set_margin_bottom(8);
  return box;
}

// A bar that follows an animation controller.
class ProgressBar : public Gtk::DrawingArea {
 public:
  // The listener turns a change of the controller into a queued redraw, and on_draw() then reads
  // the value afresh. The handle is a member declared after the controller, so it is destroyed
  // first and lets go while the controller still exists.
  ProgressBar() : controller(*this, 900ms) {
    set_size_request(-1, 6);
    controller.setCurve(Curve::kEaseInOut);
    redraw = controller.addListener([this] { queue_draw(); });
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    // The faint track covers the full width first and the filled part is painted over it. At a
    // value of 0.66 a bar 300 px wide is filled for 198 px.
    cr->set_source_rgba(1, 1, 1, 0.15);
    cr->rectangle(0, 0, w, h);
    cr->fill();
    // Cairo takes channels from 0 to 1. The divisor is a double because an integer division would
    // turn these bytes into 0.
    cr->set_source_rgb(0xF7 / 255.0, 0xC8 / 255.0, 0x0A / 255.0);
    cr->rectangle(0, 0, w * controller.value(), h);
    cr->fill();
    return true;
  }
  AnimationController controller;
  ListenerHandle redraw;
};

// The value changes before the listeners are told, so a builder that runs from the notification
// reads the new number.
struct Counter : ChangeNotifier {
  int value = 0;
  void bump() {
    ++value;
    notifyListeners();
  }
};

// Builds the whole page and sets `bar` to the progress bar inside it, so the caller can drive its
// controller. The page's container owns the bar. The counter is captured by reference in the click
// handler and in the notifier's builder, so it has to outlive the page.
Gtk::Widget* demoPage(const AppLocalizations& l, Counter& counter, ProgressBar*& bar) {
  auto* col = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  col->set_margin_start(16);
  col->set_margin_end(16);
  col->set_margin_top(12);
  col->pack_start(*label("NelvoVPN UI kit", "title-large"), false, false);
  auto* about = label("Theme tokens, frame, navigator, overlay and animation.", "body-medium");
  about->set_line_wrap(true);  // the column keeps to the window's width
  col->pack_start(*about, false, false);
  col->pack_start(*styled(label(l.connected(), nullptr), PremiumUiTokens::statusHeadline(true)), false, false);
  col->pack_start(*styled(label("Your traffic is protected", nullptr), PremiumUiTokens::connectionStateHeroMessage(true)),
                  false, false);
  col->pack_start(*styled(label(FormatUtils::formatDuration(12min + 7s), nullptr), PremiumUiTokens::connectionTimerHero()),
                  false, false);

  auto* tiles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  tiles->set_homogeneous(true);
  // 1536 bytes are 1.5 × 1024 and 5'242'880 are 5 × 1024 × 1024. The results appear in kDemoTexts
  // as "1.5 KB" and "5.0 MB", so a change to these amounts needs a change there too.
  tiles->pack_start(*tile(l.download(), FormatUtils::formatDataUsage("download", 1536, 0),
                          PremiumUiTokens::homeChromeTileDecoration(true, 14)));
  tiles->pack_start(*tile(l.upload(), FormatUtils::formatDataUsage("upload", 0, 5'242'880),
                          PremiumUiTokens::mockupDarkTileDecoration(true)));
  col->pack_start(*tiles, false, false);

  bar = Gtk::manage(new ProgressBar());
  col->pack_start(*bar, false, false);

  auto* panel = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  PremiumUiTokens::applyDecoration(*panel, PremiumUiTokens::settingsPanelDecoration(true, 16));
  panel->set_border_width(0);
  panel->set_margin_bottom(4);
  auto* panelTitle = label(l.settings(), "title-medium");
  panelTitle->set_margin_top(10);
  panel->pack_start(*panelTitle, false, false);
  auto* entry = Gtk::manage(new Gtk::Entry());
  entry->set_placeholder_text(l.email());
  panel->pack_start(*entry, false, false);
  auto* raised = Gtk::manage(new Gtk::Button(l.signIn()));
  raised->get_style_context()->add_class("nelvo-raised-button");
  panel->pack_start(*raised, false, false);
  // Runs after the title, entry and button are packed, since it reaches the children present at
  // this moment. A child added below the loop would touch the panel's edge.
  for (auto* child : panel->get_children()) {
    child->set_margin_start(12);
    child->set_margin_end(12);
  }
  raised->set_margin_bottom(12);
  col->pack_start(*panel, false, false);

  auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  rows->set_homogeneous(true);
  // A tap bumps the counter, whose notification rebuilds the label further down. The second tile
  // takes no handler and is passed false, to show the disabled look beside the live one.
  rows->pack_start(*Gtk::manage(new ClickableWidget(
      tile("Clickable", "Tap me", PremiumUiTokens::homeChromeTileDecoration(true, 12)), [&counter] { counter.bump(); })));
  rows->pack_start(*Gtk::manage(new ClickableWidget(
      tile("Disabled", "60 %", PremiumUiTokens::homeChromeTileDecoration(true, 12)), nullptr, false)));
  col->pack_start(*rows, false, false);

  // The builder makes a new label on each run instead of changing the old one, and reads the
  // counter's value at that time.
  col->pack_start(*makeNotifierBuilder(counter, [&counter] {
    return label("Rebuilt by a notifier: " + std::to_string(counter.value), "body-small");
  }), false, false);

  col->pack_start(*label(l.favorites(), "body-medium"), false, false);
  auto* list = Gtk::manage(new ReorderableList());
  const char* names[] = {"Germany · Frankfurt", "Netherlands · Amsterdam", "Japan · Tokyo"};
  // The listener gets the zero-based index and a key made from it, while the caption counts from
  // one: the first row has index 0, key "fav_0" and the caption "Favourite 1".
  for (int i = 0; i < 3; ++i) {
    auto* row = tile("Favourite " + std::to_string(i + 1), names[i], PremiumUiTokens::mockupDarkTileDecoration(true, 10));
    row->set_margin_bottom(6);
    list->appendRow(Gtk::manage(new HapticReorderableDelayedDragStartListener(i, row, "fav_" + std::to_string(i))));
  }
  col->pack_start(*list, false, false);
  auto* page = Gtk::manage(new Gtk::ScrolledWindow());
  // Without horizontal scrolling the column's minimum width becomes the page's own, so a long line
  // that cannot wrap would widen the window instead of being cut off.
  page->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  page->add(*col);
  return PremiumUiTokens::mainScreenBackground(page);
}

// The stride counts bytes, so the row is found on the byte pointer before the cast, and x then
// counts whole 32-bit pixels. With a stride of 1680, y = 16 starts at byte 26880. Both x and y
// must lie inside the picture.
std::uint32_t pixel(const std::string& png, int x, int y) {
  auto s = Cairo::ImageSurface::create_from_png(png);
  auto* row = reinterpret_cast<const std::uint32_t*>(s->get_data() + y * s->get_stride());
  return row[x];  // premultiplied ARGB in native order
}

// Texts of the demo itself, not messages of the catalogue.
const std::vector<std::string> kDemoTexts = {"NelvoVPN UI kit", "Theme tokens, frame, navigator, overlay and animation.",
                                             "Your traffic is protected", "Clickable", "Tap me", "Disabled",
                                             "Connected: 1.5 KB received",
                                             "A modal sheet over a barrier of its own colour.", "Favourite 1",
                                             "Favourite 2", "Favourite 3", "Germany · Frankfurt", "Japan · Tokyo",
                                             "Netherlands · Amsterdam", "1.5 KB", "5.0 MB"};

// Takes the page twice, plain and under a sheet. The counter is declared here, outside the
// builders, so it outlives the pages and keeps its value: it grows by two with each call of
// `page`.
TEST(UiDemoTest, DemoPageScreenshots) {
  Counter counter;
  ProgressBar* bar = nullptr;
  auto page = [&](Gtk::Widget& context) -> Gtk::Widget* {
    auto* content = demoPage(L10nX::l10n(context), counter, bar);
    // `bar` is valid from here on because demoPage() has just set it. A fixed value gives the same
    // bar in each picture, whatever the time.
    bar->controller.setValue(0.66);
    // The bumps come after the page is built, so the new number can reach the label through the
    // notifier alone.
    counter.bump();
    counter.bump();
    SnackBarOptions snack;
    snack.message = "Connected: 1.5 KB received";
    snack.kind = SnackBarKind::kSuccess;
    // Long enough for the snack bar to be still up when the picture is taken.
    snack.duration = 60s;
    Overlay::of(context)->showSnackBar(snack);
    return content;
  };
  nelvo::testing::ScreenshotChecks checks;
  checks.desktopFrame = true;
  checks.untranslated = kDemoTexts;
  const auto shots = nelvo::testing::captureScreenshots("ui_demo", "page", page, checks);
  for (const auto& shot : shots) {
    EXPECT_TRUE(shot.problems.empty()) << shot.language << ": " << ::testing::PrintToString(shot.problems);
    // Frame: brand blue strip, transparent outside the rounded corner.
    EXPECT_EQ(pixel(shot.path, 100, 16), 0xFF005CE5u) << shot.language;
    // The shift leaves the alpha byte. Less than half opaque is enough here, which leaves room for
    // a smoothed edge at the corner.
    EXPECT_LT(pixel(shot.path, 0, 0) >> 24, 0x80u) << shot.language;
  }

  // Builds on `page`, so the snack bar and the two bumps are part of this picture as well.
  auto sheet = [&](Gtk::Widget& context) -> Gtk::Widget* {
    Gtk::Widget* content = page(context);
    const AppLocalizations& l = L10nX::l10n(context);
    auto* sheetBody = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    sheetBody->pack_start(*label(l.chooseAServer(), "title-large"), false, false);
    sheetBody->pack_start(*label("A modal sheet over a barrier of its own colour.", "body-medium"), false, false);
    auto* closeButton = Gtk::manage(new Gtk::Button(l.close()));
    closeButton->get_style_context()->add_class("nelvo-raised-button");
    // The button captures itself, and the modal to close is looked up from it, so the handler
    // needs no handle to the sheet.
    closeButton->signal_clicked().connect([closeButton] { Overlay::closeModalOf(*closeButton); });
    sheetBody->pack_start(*closeButton, false, false);
    ModalOptions sheetOptions;
    // The colour is fully opaque in itself; how much of the page shows through is set apart from
    // it by the opacity below.
    sheetOptions.barrierColor = Color(0xFF000A1Fu);
    sheetOptions.barrierOpacity = 0.6;
    sheetOptions.styleClasses = {"modal"};
    Overlay::of(context)->openBottomSheet(sheetBody, sheetOptions);
    return content;
  };
  for (const auto& shot : nelvo::testing::captureScreenshots("ui_demo", "sheet", sheet, checks)) {
    EXPECT_TRUE(shot.problems.empty()) << shot.language << ": " << ::testing::PrintToString(shot.problems);
  }
}

}  // namespace

}  // namespace nelvo
