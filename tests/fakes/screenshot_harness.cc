#include "tests/fakes/screenshot_harness.h"

#include <cairo.h>
#include <gtkmm.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "core/themes/app_themes.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations_delegate.h"
#include "l10n/app_localizations_keys.h"
#include "platform/async/run.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "platform/ui/screen.h"
#include "ui/widgets/desktop_layout.h"
#include "ui/widgets/fixed_window_size.h"

#ifndef NELVO_SCREENSHOT_ROOT
#define NELVO_SCREENSHOT_ROOT "tests/screenshots"
#endif

namespace nelvo::testing {

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 842;

void ensureGtk() {
  static bool ready = [] {
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();
    return true;
  }();
  (void)ready;
}

void pump(int ms) {
  const gint64 end = g_get_monotonic_time() + ms * 1000;
  platform::runLoopUntil([end] { return g_get_monotonic_time() >= end; }, platform::Millis(ms + 1000));
  while (gtk_events_pending()) gtk_main_iteration_do(false);
}

std::vector<Gtk::Widget*> childrenOf(Gtk::Widget& widget) {
  std::vector<Gtk::Widget*> children;
  if (auto* container = dynamic_cast<Gtk::Container*>(&widget))
    gtk_container_forall(
        container->gobj(),
        [](GtkWidget* child, gpointer data) {
          static_cast<std::vector<Gtk::Widget*>*>(data)->push_back(Glib::wrap(child));
        },
        &children);
  return children;
}

std::string describe(Gtk::Widget& widget, const std::string& text) {
  std::string name = widget.get_name();
  // Unnamed widgets carry their type name; the text tells which one it is.
  return (name.empty() || name.rfind("gtkmm__", 0) == 0 || name.rfind("Gtk", 0) == 0 ? std::string("\"") + text + "\""
                                                                                          : name);
}

// Labels and buttons that are visible: each must lie inside the window and
// get at least its smallest width (a wrapping label shrinks by wrapping; a
// label that cannot is cut), and none may show a message still in English
// in another language's picture.
void inspect(Gtk::Widget& widget, Gtk::Widget& window, const std::vector<std::string>& english,
             const ScreenshotChecks& checks, ScreenshotShot& shot) {
  if (!widget.get_visible() || !widget.get_child_visible() || !widget.get_mapped()) return;
  std::string text;
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) text = label->get_text();
  if (!text.empty()) {
    shot.texts.push_back(text);
    int x = 0, y = 0;
    widget.translate_coordinates(window, 0, 0, x, y);
    const int w = widget.get_allocated_width(), h = widget.get_allocated_height();
    const std::string who = describe(widget, text);
    if (x < 0) shot.problems.push_back(who + ": starts " + std::to_string(-x) + " px left of the window");
    if (x + w > window.get_allocated_width())
      shot.problems.push_back(who + ": ends " + std::to_string(x + w - window.get_allocated_width()) +
                              " px right of the window");
    if (y < 0 || y + h > window.get_allocated_height()) shot.problems.push_back(who + ": outside the window height");
    int minimum = 0, natural = 0;
    widget.get_preferred_width(minimum, natural);
    if (w < minimum) shot.problems.push_back(who + ": " + std::to_string(w) + " px wide, needs " + std::to_string(minimum));
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
      if (label->get_ellipsize() != Pango::ELLIPSIZE_NONE && label->get_layout()->is_ellipsized())
        shot.problems.push_back(who + ": ellipsized");
    }
    if (std::binary_search(english.begin(), english.end(), text) &&
        std::find(checks.untranslated.begin(), checks.untranslated.end(), text) == checks.untranslated.end())
      shot.problems.push_back(who + ": shows the English text \"" + text + "\"");
  }
  for (auto* child : childrenOf(widget)) inspect(*child, window, english, checks, shot);
}

void checkSizes(Gtk::Widget& window, const ScreenshotChecks& checks, ScreenshotShot& shot) {
  for (const ExpectedSize& expected : checks.sizes) {
    Gtk::Widget* widget = platform::Screen::findNamed(window, expected.name);
    if (!widget || !widget->get_mapped()) {
      shot.problems.push_back(expected.name + ": not shown");
      continue;
    }
    const int w = widget->get_allocated_width(), h = widget->get_allocated_height();
    if (w != expected.width || h != expected.height)
      shot.problems.push_back(expected.name + ": " + std::to_string(w) + " x " + std::to_string(h) + " px, expected " +
                              std::to_string(expected.width) + " x " + std::to_string(expected.height));
  }
}

bool writePng(Gtk::Widget& window, const std::string& path) {
  const int w = window.get_allocated_width(), h = window.get_allocated_height();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr);
  cairo_destroy(cr);
  // Written beside and renamed into place: a reader (a test reading its own
  // picture back, or another run of the suite) never sees half a file.
  const std::string part = path + ".part-" + std::to_string(::getpid());
  bool ok = cairo_surface_write_to_png(surface, part.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  ok = ok && std::rename(part.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(part.c_str());
  return ok;
}

}  // namespace

const std::vector<std::string>& screenshotLanguages() {
  static const std::vector<std::string> languages{"en", "de", "ar"};
  return languages;
}

std::string screenshotDir(const std::string& screen) { return std::string(NELVO_SCREENSHOT_ROOT) + "/" + screen; }

const std::vector<std::string>& englishOnlyTexts(const std::string& language) {
  static std::map<std::string, std::vector<std::string>> byLanguage;
  auto found = byLanguage.find(language);
  if (found != byLanguage.end()) return found->second;
  std::vector<std::string> texts;
  if (language != "en") {
    const auto english = lookupAppLocalizations("en");
    const auto other = lookupAppLocalizations(language);
    const auto keys = l10nCatalogueKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!keys[i].params.empty()) continue;
      std::string text = l10nInvoke(*english, i, {});
      if (text != l10nInvoke(*other, i, {})) texts.push_back(std::move(text));
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  }
  return byLanguage.emplace(language, std::move(texts)).first->second;
}

ScreenshotShot captureWindow(Gtk::Widget& window, const std::string& screen, const std::string& state,
                             const std::string& language, const ScreenshotChecks& checks) {
  std::error_code ec;
  std::filesystem::create_directories(screenshotDir(screen), ec);
  ScreenshotShot shot;
  shot.language = language;
  shot.path = screenshotDir(screen) + "/" + state + "_" + language + ".png";
  inspect(window, window, englishOnlyTexts(language), checks, shot);
  checkSizes(window, checks, shot);
  if (!writePng(window, shot.path)) shot.problems.push_back("could not write " + shot.path);
  return shot;
}

std::vector<ScreenshotShot> captureScreenshots(const std::string& screen, const std::string& state,
                                               const ScreenshotFactory& factory, const ScreenshotChecks& checks) {
  ensureGtk();
  std::error_code ec;
  std::filesystem::create_directories(screenshotDir(screen), ec);
  std::vector<ScreenshotShot> shots;
  for (const std::string& language : screenshotLanguages()) {
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(kWidth, kHeight);
    window->resize(kWidth, kHeight);
    window->set_resizable(false);
    auto* root = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    root->set_name("screenshot_root");
    // The theme reaches the window that holds the root, as in the program.
    AppThemes::install(*root);
    // As the root view does: widgets follow the default direction.
    Gtk::Widget::set_default_direction(language == "ar" ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
    L10nX::attach(*root, std::shared_ptr<AppLocalizations>(lookupAppLocalizations(language)));
    Gtk::Box* page = nullptr;
    auto* navigator = Gtk::manage(new platform::Navigator());
    navigator->addRoute("state", [&page](const platform::RouteSettings&) -> Gtk::Widget* {
      page = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
      page->set_name("screenshot_page");
      page->get_style_context()->add_class("nelvo-page");
      page->show();
      return page;
    });
    auto* overlay = Gtk::manage(new platform::Overlay(navigator));
    overlay->setTransitionDuration(0);
    Gtk::Widget* content = overlay;
    if (checks.desktopFrame) {
      // The frame draws its own rounded corners over a see-through window.
      window->set_decorated(false);
      window->set_app_paintable(true);
      if (auto visual = window->get_screen()->get_rgba_visual())
        gtk_widget_set_visual(GTK_WIDGET(window->gobj()), visual->gobj());
      content = Gtk::manage(new DesktopLayout(overlay));
    }
    // Held to the window's size as the root view holds the program's.
    root->pack_start(*Gtk::manage(new FixedWindowSize(*content, kWidth, kHeight)), true, true);
    window->add(*root);
    window->show_all();
    platform::runLoopUntil([&] { return window->get_mapped() && window->get_allocated_width() > 1; },
                           platform::Millis(30000));
    (void)navigator->pushNamed("state");
    pump(50);
    if (page) {
      if (Gtk::Widget* content = factory(*page)) {
        page->pack_start(*content, true, true);
        content->show();
      }
    }
    pump(150);
    // On a busy machine the pumped time can end before GTK has laid out what
    // the screen added last; a painted frame comes after its layout.
    auto painted = std::make_shared<bool>(false);
    platform::addPostFrameCallback(*window, [painted] { *painted = true; });
    platform::runLoopUntil([painted] { return *painted; }, platform::Millis(30000));
    ScreenshotShot shot = captureWindow(*window, screen, state, language, checks);
    // Only a part that cannot be made smaller still widens (or lengthens) the
    // program's window.
    if (window->get_allocated_width() != kWidth || window->get_allocated_height() != kHeight)
      shot.problems.push_back("the window grew to " + std::to_string(window->get_allocated_width()) + " x " +
                              std::to_string(window->get_allocated_height()) + " px");
    shots.push_back(std::move(shot));
    window.reset();
    pump(20);
  }
  Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR);
  return shots;
}

}  // namespace nelvo::testing
