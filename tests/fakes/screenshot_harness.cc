#include "tests/fakes/screenshot_harness.h"

#include <cairo.h>
#include <gtkmm.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
#include "platform/ui/text_role.h"
#include "ui/components/premium_layout.h"
#include "ui/widgets/clickable_widget.h"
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

// The lowest row of the window a widget can be seen in: the window's bottom,
// or the bottom of a scrolled area around it that ends higher up.
int visibleBottom(Gtk::Widget& widget, Gtk::Widget& window) {
  int bottom = window.get_allocated_height();
  for (Gtk::Widget* up = widget.get_parent(); up && up != &window; up = up->get_parent()) {
    if (!dynamic_cast<Gtk::ScrolledWindow*>(up)) continue;
    int x = 0, y = 0;
    up->translate_coordinates(window, 0, 0, x, y);
    bottom = std::min(bottom, y + up->get_allocated_height());
  }
  return bottom;
}

// True when `widget` lies, wholly or in part, outside what a scrolled area
// around it shows while that area has more to show: the user scrolls to it.
bool scrolledOutOfView(Gtk::Widget& widget, Gtk::Widget& window) {
  int x = 0, y = 0;
  widget.translate_coordinates(window, 0, 0, x, y);
  const int h = widget.get_allocated_height();
  for (Gtk::Widget* up = widget.get_parent(); up && up != &window; up = up->get_parent()) {
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(up);
    if (!scroller) continue;
    auto adj = scroller->get_vadjustment();
    if (adj->get_upper() - adj->get_lower() <= adj->get_page_size()) continue;  // nothing to scroll to
    int sx = 0, sy = 0;
    scroller->translate_coordinates(window, 0, 0, sx, sy);
    if (y < sy || y + h > sy + scroller->get_allocated_height()) return true;
  }
  return false;
}

bool isControl(Gtk::Widget& widget) {
  return dynamic_cast<Gtk::Button*>(&widget) || dynamic_cast<Gtk::Entry*>(&widget) ||
         dynamic_cast<ClickableWidget*>(&widget);
}

// Where a text or control lies against the bottom of what can be seen: a
// row wholly below a scrolled area's fold is reached by scrolling, one that
// the window's bottom edge runs through is cut for the user.
void checkBottom(Gtk::Widget& widget, Gtk::Widget& window, const std::string& who, ScreenshotShot& shot) {
  int x = 0, y = 0;
  widget.translate_coordinates(window, 0, 0, x, y);
  const int h = widget.get_allocated_height(), windowHeight = window.get_allocated_height();
  const int bottom = visibleBottom(widget, window);
  if (scrolledOutOfView(widget, window)) {
    // Above or below a scrolling list's fold: reached by scrolling.
  } else if (y < 0 || y >= windowHeight) {
    shot.problems.push_back(who + ": outside the window height");
  } else if (y >= bottom) {
    // Scrolled out of sight inside the window: reached by scrolling.
  } else if (y + h > bottom && bottom == windowHeight) {
    shot.problems.push_back(who + ": cut by the bottom of the window (" + std::to_string(y + h - bottom) +
                            " px below it)");
  }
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
  auto* figure = dynamic_cast<SpeedFigure*>(&widget);
  if (figure) text = figure->text();
  if (!text.empty()) {
    shot.texts.push_back(text);
    int x = 0, y = 0;
    widget.translate_coordinates(window, 0, 0, x, y);
    const int w = widget.get_allocated_width();
    const std::string who = describe(widget, text);
    if (x < 0) shot.problems.push_back(who + ": starts " + std::to_string(-x) + " px left of the window");
    if (x + w > window.get_allocated_width())
      shot.problems.push_back(who + ": ends " + std::to_string(x + w - window.get_allocated_width()) +
                              " px right of the window");
    checkBottom(widget, window, who, shot);
    int minimum = 0, natural = 0;
    widget.get_preferred_width(minimum, natural);
    if (w < minimum) shot.problems.push_back(who + ": " + std::to_string(w) + " px wide, needs " + std::to_string(minimum));
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) {
      if (label->get_ellipsize() != Pango::ELLIPSIZE_NONE && label->get_layout()->is_ellipsized())
        shot.problems.push_back(who + ": ellipsized");
    }
    if (figure && figure->isEllipsized()) shot.problems.push_back(who + ": ellipsized");
    if (std::binary_search(english.begin(), english.end(), text) &&
        std::find(checks.untranslated.begin(), checks.untranslated.end(), text) == checks.untranslated.end())
      shot.problems.push_back(who + ": shows the English text \"" + text + "\"");
  } else if (isControl(widget)) {
    checkBottom(widget, window, describe(widget, "control"), shot);
  }
  for (auto* child : childrenOf(widget)) inspect(*child, window, english, checks, shot);
}

// --- Contrast of the texts a reader must read: errors, hints, field labels.

struct RoleLabel {
  Gtk::Label* label = nullptr;
  std::string who;
};

bool hasTextRole(Gtk::Widget& widget) {
  auto style = widget.get_style_context();
  for (auto role : {platform::TextRole::kError, platform::TextRole::kHint, platform::TextRole::kFieldLabel})
    if (style->has_class(platform::textRoleClass(role))) return true;
  return false;
}

void collectRoleLabels(Gtk::Widget& widget, std::vector<RoleLabel>& out) {
  if (!widget.get_visible() || !widget.get_child_visible() || !widget.get_mapped()) return;
  auto* label = dynamic_cast<Gtk::Label*>(&widget);
  // A control that is switched off (a field while a form is busy) is dimmed
  // on purpose and need not read.
  if (label && !label->get_text().empty() && hasTextRole(widget) && widget.is_sensitive())
    out.push_back({label, describe(widget, label->get_text())});
  for (auto* child : childrenOf(widget)) collectRoleLabels(*child, out);
}

double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(double r, double g, double b) {
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

// The colour a label's glyphs are drawn in, with the opacity of the label and
// of every widget it sits in: a colour span of its markup, else its style's.
Gdk::RGBA textColorOf(Gtk::Label& label) {
  Gdk::RGBA color = label.get_style_context()->get_color(label.get_state_flags());
  if (PangoAttrList* attrs = pango_layout_get_attributes(label.get_layout()->gobj())) {
    PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
    if (auto* fg = reinterpret_cast<PangoAttrColor*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND))) {
      color.set_rgba(fg->color.red / 65535.0, fg->color.green / 65535.0, fg->color.blue / 65535.0, color.get_alpha());
    }
    if (auto* alpha = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_FOREGROUND_ALPHA)))
      color.set_alpha(alpha->value / 65535.0);
    pango_attr_iterator_destroy(it);
  }
  double opacity = color.get_alpha();
  for (Gtk::Widget* w = &label; w; w = w->get_parent()) opacity *= w->get_opacity();
  color.set_alpha(opacity);
  return color;
}

// Large text reads at 3:1: 24 px, or 18 px in bold.
bool isLargeText(Gtk::Label& label) {
  const Pango::FontDescription font = label.get_style_context()->get_font(label.get_state_flags());
  double px = font.get_size() / double(PANGO_SCALE);
  if (!font.get_size_is_absolute()) px = px * 96.0 / 72.0;
  return px >= 24 || (px >= 18 && font.get_weight() >= Pango::WEIGHT_BOLD);
}

std::string ratioText(double ratio) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.2f:1", ratio);
  return buffer;
}

cairo_surface_t* drawWindow(Gtk::Widget& window) {
  const int w = window.get_allocated_width(), h = window.get_allocated_height();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

// WCAG contrast of each role text against the pixels drawn behind its
// glyphs (the window drawn once more with those texts see-through). A text
// over a changing ground is judged by its worse tenth.
void checkContrast(Gtk::Widget& window, ScreenshotShot& shot) {
  std::vector<RoleLabel> labels;
  collectRoleLabels(window, labels);
  if (labels.empty()) return;
  std::vector<double> opacities;
  for (auto& l : labels) {
    opacities.push_back(l.label->get_opacity());
    l.label->set_opacity(0);
  }
  cairo_surface_t* ground = drawWindow(window);
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i].label->set_opacity(opacities[i]);
  const int width = cairo_image_surface_get_width(ground), height = cairo_image_surface_get_height(ground);
  const int stride = cairo_image_surface_get_stride(ground);
  const unsigned char* data = cairo_image_surface_get_data(ground);
  for (const RoleLabel& l : labels) {
    Gtk::Label& label = *l.label;
    const Gdk::RGBA text = textColorOf(label);
    // The glyphs' ink, in the window's pixels.
    int layoutX = 0, layoutY = 0;
    label.get_layout_offsets(layoutX, layoutY);
    const Gtk::Allocation a = label.get_allocation();
    int originX = 0, originY = 0;
    label.translate_coordinates(window, 0, 0, originX, originY);
    Pango::Rectangle ink, logical;
    label.get_layout()->get_pixel_extents(ink, logical);
    const int x0 = std::max(0, originX + (layoutX - a.get_x()) + ink.get_x());
    const int y0 = std::max(0, originY + (layoutY - a.get_y()) + ink.get_y());
    const int x1 = std::min(width, x0 + ink.get_width()), y1 = std::min(height, y0 + ink.get_height());
    std::vector<double> ratios;
    for (int y = y0; y < y1; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = x0; x < x1; ++x) {
        const uint32_t p = row[x];
        const double pa = ((p >> 24) & 0xFF) / 255.0;
        if (pa <= 0) continue;
        // Premultiplied: the ground's own colour.
        const double br = ((p >> 16) & 0xFF) / 255.0 / pa, bg = ((p >> 8) & 0xFF) / 255.0 / pa,
                     bb = (p & 0xFF) / 255.0 / pa;
        const double ta = text.get_alpha();
        const double lt = luminance(ta * text.get_red() + (1 - ta) * br, ta * text.get_green() + (1 - ta) * bg,
                                    ta * text.get_blue() + (1 - ta) * bb);
        const double lb = luminance(br, bg, bb);
        ratios.push_back((std::max(lt, lb) + 0.05) / (std::min(lt, lb) + 0.05));
      }
    }
    if (ratios.empty()) continue;
    std::sort(ratios.begin(), ratios.end());
    const double ratio = ratios[ratios.size() / 10];
    const double needed = isLargeText(label) ? 3.0 : 4.5;
    shot.contrasts.push_back({l.who, ratio});
    if (ratio < needed)
      shot.problems.push_back(l.who + ": contrast " + ratioText(ratio) + ", needs " + ratioText(needed));
  }
  cairo_surface_destroy(ground);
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
  cairo_surface_t* surface = drawWindow(window);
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
  checkContrast(window, shot);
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
      // The frame pins itself left to right and resets the default; the
      // screen follows the language again, as after the program's frame.
      Gtk::Widget::set_default_direction(language == "ar" ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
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
      if (Gtk::Widget* built = factory(*page)) {
        page->pack_start(*built, true, true);
        built->show();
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
