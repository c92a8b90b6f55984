#include "platform/ui/css.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/container.h>
#include <gtkmm/widget.h>

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>

namespace nelvo::platform {

namespace {
Glib::RefPtr<Gtk::CssProvider>& screenProvider() {
  static Glib::RefPtr<Gtk::CssProvider> provider;
  return provider;
}
const char* kWidgetProviderKey = "nelvo-widget-css";
}  // namespace

bool installScreenCss(const std::string& css, std::string* error) {
  auto provider = Gtk::CssProvider::create();
  try {
    provider->load_from_data(css);
  } catch (const Glib::Error& e) {
    if (error) *error = e.what();
    return false;
  }
  auto screen = Gdk::Screen::get_default();
  if (!screen) {
    if (error) *error = "no default screen";
    return false;
  }
  if (screenProvider()) Gtk::StyleContext::remove_provider_for_screen(screen, screenProvider());
  screenProvider() = provider;
  Gtk::StyleContext::add_provider_for_screen(screen, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  return true;
}

std::string scopedSelector(const std::string& selectors, const std::string& scopeClass) {
  std::string out;
  std::size_t start = 0;
  while (start <= selectors.size()) {
    std::size_t comma = selectors.find(',', start);
    if (comma == std::string::npos) comma = selectors.size();
    std::string one = selectors.substr(start, comma - start);
    const auto first = one.find_first_not_of(" \t\n");
    const auto last = one.find_last_not_of(" \t\n");
    one = first == std::string::npos ? std::string() : one.substr(first, last - first + 1);
    if (!one.empty()) {
      if (!out.empty()) out += ", ";
      // The window itself carries the class; everything else sits inside it.
      const bool window = one.rfind("window", 0) == 0 &&
                          (one.size() == 6 || one[6] == '.' || one[6] == ':' || one[6] == ' ' || one[6] == '#');
      out += window ? "window." + scopeClass + one.substr(6) : "." + scopeClass + " " + one;
    }
    start = comma + 1;
  }
  return out;
}

void addClassToWindowOf(Gtk::Widget& widget, const std::string& scopeClass) {
  auto mark = [&widget, scopeClass] {
    Gtk::Widget* top = widget.get_toplevel();
    if (top && top->get_is_toplevel()) top->get_style_context()->add_class(scopeClass);
  };
  widget.signal_hierarchy_changed().connect([mark](Gtk::Widget*) { mark(); });
  mark();
}

namespace {

// Rules already parsed, by their text. A page builds many widgets with the
// same rules (every row of a list, every card of a grid); each parse keeps
// its own selectors and values for as long as its widget lives, so widgets
// with equal rules share one provider. An entry holds no reference: it goes
// when the last widget that uses its provider goes.
std::unordered_map<std::string, GtkCssProvider*>& parsedRules() {
  // Never destroyed: a widget may outlive static destruction at exit.
  static auto* rules = new std::unordered_map<std::string, GtkCssProvider*>();
  return *rules;
}

void forgetParsedRules(gpointer key, GObject*) { parsedRules().erase(*static_cast<const std::string*>(key)); }

// A new reference to the provider of `css`; parsed on first use.
GtkCssProvider* providerFor(const std::string& css) {
  auto& rules = parsedRules();
  if (auto it = rules.find(css); it != rules.end()) return GTK_CSS_PROVIDER(g_object_ref(it->second));
  GtkCssProvider* provider = gtk_css_provider_new();
  GError* err = nullptr;
  if (!gtk_css_provider_load_from_data(provider, css.c_str(), -1, &err)) {
    g_warning("widget css rejected: %s", err ? err->message : "?");
    g_clear_error(&err);
    return provider;  // not shared: every widget that asks for rejected rules is told
  }
  auto it = rules.emplace(css, provider).first;
  // The map's node (and so its key) stays where it is until this erases it.
  g_object_weak_ref(G_OBJECT(provider), forgetParsedRules, const_cast<std::string*>(&it->first));
  return provider;
}

}  // namespace

void setWidgetCss(Gtk::Widget& widget, const std::string& declarations) {
  auto ctx = widget.get_style_context();
  auto* old = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(widget.gobj()), kWidgetProviderKey));
  if (old) gtk_style_context_remove_provider(ctx->gobj(), GTK_STYLE_PROVIDER(old));
  GtkCssProvider* provider = providerFor("* {" + declarations + "}");
  gtk_style_context_add_provider(ctx->gobj(), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // The widget keeps the provider alive; the data slot releases it with the widget.
  g_object_set_data_full(G_OBJECT(widget.gobj()), kWidgetProviderKey, provider, g_object_unref);
}

std::string cssNumber(double value) {
  if (std::abs(value) < 1e-9) return "0";
  char text[48];
  auto res = std::to_chars(text, text + sizeof text, std::round(value * 1000.0) / 1000.0, std::chars_format::general);
  return std::string(text, res.ptr);
}

}  // namespace nelvo::platform
