// The demo page of the UI layer: every piece on one screen inside the window
// frame, written out as screenshots for review:
//   build/tests/screenshots/ui_demo.png        the page with a snack bar
//   build/tests/screenshots/ui_demo_sheet.png  the same with a modal sheet open
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

#include "core/themes/app_themes.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/format_utils.h"
#include "platform/async/run.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/css.h"
#include "platform/ui/images.h"
#include "platform/ui/navigator.h"
#include "platform/ui/notifier_builder.h"
#include "platform/ui/overlay.h"
#include "platform/ui/reorderable_list.h"
#include "tests/fakes/ui_test_support.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/desktop_layout.h"
#include "ui/widgets/haptic_reorderable_delayed_drag_start_listener.h"

using namespace nelvo;
using namespace nelvo::platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

Gtk::Label* label(const std::string& text, const char* cls) {
  auto* l = Gtk::manage(new Gtk::Label(text));
  l->set_xalign(0);
  if (cls) l->get_style_context()->add_class(cls);
  return l;
}

Gtk::Widget* styled(Gtk::Widget* w, const TextStyleSpec& style) {
  PremiumUiTokens::applyTextStyle(*w, style);
  return w;
}

Gtk::Widget* tile(const std::string& caption, const std::string& value, const DecorationSpec& deco) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  PremiumUiTokens::applyDecoration(*box, deco);
  for (auto* l : {label(caption, "body-small"), label(value, "title-medium")}) {
    l->set_margin_start(12);
    l->set_margin_end(12);
    box->pack_start(*l, false, false);
  }
  box->get_children().front()->set_margin_top(8);
  box->get_children().back()->set_margin_bottom(8);
  return box;
}

// A bar that follows an animation controller.
class ProgressBar : public Gtk::DrawingArea {
 public:
  ProgressBar() : controller(*this, 900ms) {
    set_size_request(-1, 6);
    controller.setCurve(Curve::kEaseInOut);
    redraw = controller.addListener([this] { queue_draw(); });
  }
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width(), h = get_allocated_height();
    cr->set_source_rgba(1, 1, 1, 0.15);
    cr->rectangle(0, 0, w, h);
    cr->fill();
    cr->set_source_rgb(0xF7 / 255.0, 0xC8 / 255.0, 0x0A / 255.0);
    cr->rectangle(0, 0, w * controller.value(), h);
    cr->fill();
    return true;
  }
  AnimationController controller;
  ListenerHandle redraw;
};

struct Counter : ChangeNotifier {
  int value = 0;
  void bump() {
    ++value;
    notifyListeners();
  }
};

Gtk::Widget* demoPage(Counter& counter, ProgressBar*& bar) {
  auto* col = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
  col->set_margin_start(16);
  col->set_margin_end(16);
  col->set_margin_top(12);
  col->pack_start(*label("NelvoVPN UI kit", "title-large"), false, false);
  col->pack_start(*label("Theme tokens, frame, navigator, overlay and animation.", "body-medium"), false, false);
  col->pack_start(*styled(label("Connected to Frankfurt", nullptr), PremiumUiTokens::statusHeadline(true)), false, false);
  col->pack_start(*styled(label("Your traffic is protected", nullptr), PremiumUiTokens::connectionStateHeroMessage(true)),
                  false, false);
  col->pack_start(*styled(label(FormatUtils::formatDuration(12min + 7s), nullptr), PremiumUiTokens::connectionTimerHero()),
                  false, false);

  auto* tiles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  tiles->set_homogeneous(true);
  tiles->pack_start(*tile("Download", FormatUtils::formatDataUsage("download", 1536, 0),
                          PremiumUiTokens::homeChromeTileDecoration(true, 14)));
  tiles->pack_start(*tile("Upload", FormatUtils::formatDataUsage("upload", 0, 5'242'880),
                          PremiumUiTokens::mockupDarkTileDecoration(true)));
  col->pack_start(*tiles, false, false);

  bar = Gtk::manage(new ProgressBar());
  col->pack_start(*bar, false, false);

  auto* panel = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  PremiumUiTokens::applyDecoration(*panel, PremiumUiTokens::settingsPanelDecoration(true, 16));
  panel->set_border_width(0);
  panel->set_margin_bottom(4);
  auto* panelTitle = label("Settings panel", "title-medium");
  panelTitle->set_margin_top(10);
  panel->pack_start(*panelTitle, false, false);
  auto* entry = Gtk::manage(new Gtk::Entry());
  entry->set_placeholder_text("E-mail");
  panel->pack_start(*entry, false, false);
  auto* raised = Gtk::manage(new Gtk::Button("Sign in"));
  raised->get_style_context()->add_class("nelvo-raised-button");
  panel->pack_start(*raised, false, false);
  for (auto* child : panel->get_children()) {
    child->set_margin_start(12);
    child->set_margin_end(12);
  }
  raised->set_margin_bottom(12);
  col->pack_start(*panel, false, false);

  auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  rows->set_homogeneous(true);
  rows->pack_start(*Gtk::manage(new ClickableWidget(
      tile("Clickable", "Tap me", PremiumUiTokens::homeChromeTileDecoration(true, 12)), [&counter] { counter.bump(); })));
  rows->pack_start(*Gtk::manage(new ClickableWidget(
      tile("Disabled", "60 %", PremiumUiTokens::homeChromeTileDecoration(true, 12)), nullptr, false)));
  col->pack_start(*rows, false, false);

  col->pack_start(*makeNotifierBuilder(counter, [&counter] {
    return label("Rebuilt by a notifier: " + std::to_string(counter.value), "body-small");
  }), false, false);

  col->pack_start(*label("Favourites (hold to reorder)", "body-medium"), false, false);
  auto* list = Gtk::manage(new ReorderableList());
  const char* names[] = {"Germany · Frankfurt", "Netherlands · Amsterdam", "Japan · Tokyo"};
  for (int i = 0; i < 3; ++i) {
    auto* row = tile("Favourite " + std::to_string(i + 1), names[i], PremiumUiTokens::mockupDarkTileDecoration(true, 10));
    row->set_margin_bottom(6);
    list->appendRow(Gtk::manage(new HapticReorderableDelayedDragStartListener(i, row, "fav_" + std::to_string(i))));
  }
  col->pack_start(*list, false, false);
  auto* page = Gtk::manage(new Gtk::ScrolledWindow());
  page->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  page->add(*col);
  return PremiumUiTokens::mainScreenBackground(page);
}

fs::path screenshotDir() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  auto dir = (ec ? fs::current_path() : exe.parent_path()) / "screenshots";
  fs::create_directories(dir);
  return dir;
}

Cairo::RefPtr<Cairo::ImageSurface> capture(Gtk::Window& window) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, window.get_allocated_width(),
                                             window.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
  surface->flush();
  return surface;
}

std::uint32_t pixel(const Cairo::RefPtr<Cairo::ImageSurface>& s, int x, int y) {
  auto* row = reinterpret_cast<const std::uint32_t*>(s->get_data() + y * s->get_stride());
  return row[x];  // premultiplied ARGB in native order
}

using UiDemoTest = nelvo::uitest::WindowFixture;

TEST_F(UiDemoTest, DemoPageScreenshots) {
  ASSERT_TRUE(AppThemes::install(*window));
  window->set_decorated(false);
  window->set_app_paintable(true);
  if (auto visual = window->get_screen()->get_rgba_visual()) gtk_widget_set_visual(GTK_WIDGET(window->gobj()), visual->gobj());
  setWidgetCss(*window, "background-color: transparent;");
  window->set_size_request(420, 842);

  Counter counter;
  ProgressBar* bar = nullptr;
  auto* nav = Gtk::manage(new Navigator());
  nav->addRoute("demo", [&](const RouteSettings&) { return demoPage(counter, bar); });
  auto* overlay = Gtk::manage(new Overlay(nav));
  window->add(*Gtk::manage(new DesktopLayout(overlay)));
  (void)nav->pushNamed("demo");
  showWindow();
  ASSERT_NE(bar, nullptr);
  bar->controller.animateTo(0.66);
  runTask(bar->controller.finished(), 5000ms);
  counter.bump();
  counter.bump();
  SnackBarOptions snack;
  snack.message = "Connected: 1.5 KB received";
  snack.kind = SnackBarKind::kSuccess;
  snack.duration = 60s;
  overlay->showSnackBar(snack);
  nelvo::uitest::pumpFor(600);

  const auto dir = screenshotDir();
  auto shot = capture(*window);
  shot->write_to_png((dir / "ui_demo.png").string());
  EXPECT_TRUE(fs::exists(dir / "ui_demo.png"));
  // Frame: brand blue strip, transparent outside the rounded corner.
  EXPECT_EQ(pixel(shot, 100, 16), 0xFF005CE5u);
  EXPECT_LT(pixel(shot, 0, 0) >> 24, 0x80u);

  auto* sheetBody = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  sheetBody->pack_start(*label("Choose a server", "title-large"), false, false);
  sheetBody->pack_start(*label("A modal sheet over a barrier of its own colour.", "body-medium"), false, false);
  auto* close = Gtk::manage(new Gtk::Button("Close"));
  close->get_style_context()->add_class("nelvo-raised-button");
  close->signal_clicked().connect([close] { Overlay::closeModalOf(*close); });
  sheetBody->pack_start(*close, false, false);
  ModalOptions sheetOptions;
  sheetOptions.barrierColor = Color(0xFF000A1Fu);
  sheetOptions.barrierOpacity = 0.6;
  sheetOptions.styleClasses = {"modal"};
  overlay->openBottomSheet(sheetBody, sheetOptions);
  nelvo::uitest::pumpFor(600);
  capture(*window)->write_to_png((dir / "ui_demo_sheet.png").string());
  EXPECT_TRUE(fs::exists(dir / "ui_demo_sheet.png"));
}

}  // namespace
