#include "ui/components/kit_icon.h"

#include <librsvg/rsvg.h>

#include <map>

namespace nelvo {

namespace {

struct IconDrawing {
  const char* body;  // SVG elements on a 24 x 24 grid, drawn in white
  bool directional;
};

// Strokes of 2 px with round ends: the kit's line style.
const std::map<std::string, IconDrawing>& drawings() {
  static const std::map<std::string, IconDrawing> icons{
      {"arrow_back", {R"(<path d="M19 12H5M11 6l-6 6 6 6"/>)", true}},
      {"chevron_right", {R"(<path d="M9 6l6 6-6 6"/>)", true}},
      {"expand_more", {R"(<path d="M6 9l6 6 6-6"/>)", false}},
      {"expand_less", {R"(<path d="M6 15l6-6 6 6"/>)", false}},
      {"info", {R"(<circle cx="12" cy="12" r="9"/><path d="M12 11v6"/><circle cx="12" cy="7.5" r="0.6" fill="#fff"/>)", false}},
      {"shield", {R"(<path d="M12 3l7 3v5c0 4.6-3 8.4-7 10-4-1.6-7-5.4-7-10V6z"/>)", false}},
      {"shield_check", {R"(<path d="M12 3l7 3v5c0 4.6-3 8.4-7 10-4-1.6-7-5.4-7-10V6z"/><path d="M9 12l2 2 4-4"/>)", false}},
      {"language", {R"(<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3c2.5 2.7 3.8 5.7 3.8 9s-1.3 6.3-3.8 9c-2.5-2.7-3.8-5.7-3.8-9S9.5 5.7 12 3z"/>)", false}},
      {"notifications", {R"(<path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4z"/><path d="M10 21h4"/>)", false}},
      {"lock", {R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>)", false}},
      {"logout", {R"(<path d="M10 4H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h4M15 8l4 4-4 4M19 12H9"/>)", true}},
      {"delete", {R"(<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/>)", false}},
      {"check", {R"(<path d="M5 12l5 5 9-10"/>)", false}},
      {"warning", {R"(<path d="M12 3l10 18H2z"/><path d="M12 10v5"/><circle cx="12" cy="18" r="0.6" fill="#fff"/>)", false}},
      {"support", {R"(<path d="M4 14v-2a8 8 0 0 1 16 0v2"/><rect x="3" y="14" width="4" height="6" rx="1.5"/><rect x="17" y="14" width="4" height="6" rx="1.5"/>)", false}},
      {"arrow_down", {R"(<path d="M12 4v16M6 14l6 6 6-6"/>)", false}},
      {"arrow_up", {R"(<path d="M12 20V4M6 10l6-6 6 6"/>)", false}},
      {"refresh", {R"(<path d="M20 12a8 8 0 1 1-2.4-5.7M20 4v4h-4"/>)", false}},
      {"key", {R"(<circle cx="8" cy="15" r="4"/><path d="M11 12l9-9M17 6l2 2M15 8l2 2"/>)", false}},
      {"help", {R"(<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6"/><circle cx="12" cy="17" r="0.6" fill="#fff"/>)", false}},
  };
  return icons;
}

}  // namespace

KitIcon::KitIcon(std::string name, platform::Color color, int size) : name_(std::move(name)), color_(color), size_(size) {
  set_size_request(size_, size_);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_style_context()->add_class("nelvo-icon");
}

bool KitIcon::known(const std::string& name) { return drawings().count(name) != 0; }

const std::vector<std::string>& KitIcon::knownNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& [name, drawing] : drawings()) out.push_back(name);
    return out;
  }();
  return names;
}

void KitIcon::setColor(platform::Color color) {
  if (color_ == color) return;
  color_ = color;
  queue_draw();
}

void KitIcon::setIcon(const std::string& name) {
  if (name_ == name) return;
  name_ = name;
  queue_draw();
}

bool KitIcon::mirrored() const {
  auto it = drawings().find(name_);
  return it != drawings().end() && it->second.directional && get_direction() == Gtk::TEXT_DIR_RTL;
}

bool KitIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto it = drawings().find(name_);
  if (it == drawings().end()) return true;
  const std::string svg = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" width="24" height="24" )") +
                          R"(fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)" +
                          it->second.body + "</svg>";
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), nullptr);
  if (!handle) return true;
  const double w = get_allocated_width(), h = get_allocated_height();
  const double side = std::min<double>(size_, std::min(w, h));
  const double x = (w - side) / 2, y = (h - side) / 2;
  cr->save();
  if (mirrored()) {
    cr->translate(w, 0);
    cr->scale(-1, 1);
  }
  // Draw the white shape into a group and use it as the mask of the tint.
  cr->push_group();
  RsvgRectangle viewport{x, y, side, side};
  rsvg_handle_render_document(handle, cr->cobj(), &viewport, nullptr);
  auto mask = cr->pop_group();
  cr->set_source_rgba(color_.redF(), color_.greenF(), color_.blueF(), color_.opacity());
  cr->mask(mask);
  cr->restore();
  g_object_unref(handle);
  return true;
}

}  // namespace nelvo
