#include "ui/components/kit_icon.h"

#include "platform/ui/svg_library.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/ui/images.h"

namespace nelvo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kIconFolder = "assets/icons/ui";

// Icons that point along the reading direction.
const std::set<std::string>& directional() {
  static const std::set<std::string> names{"arrow_back", "arrow_forward", "chevron_left", "chevron_right", "login", "logout"};
  return names;
}

// Icon names are file names of the icon folder: lower-case letters, digits
// and underscores, so a name can never reach outside it.
bool validName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string iconFile(const std::string& name) {
  if (!validName(name)) return {};
  return platform::AssetImages::resolve(std::string(kIconFolder) + "/" + name + ".svg");
}

struct HandleDeleter {
  void operator()(RsvgHandle* handle) const { g_object_unref(handle); }
};
using Handle = std::unique_ptr<RsvgHandle, HandleDeleter>;

// Each drawing is parsed once per file and kept for the process; a file that
// is missing or does not parse is remembered as such and draws nothing.
RsvgHandle* drawing(const std::string& name) {
  static std::map<std::string, Handle> parsed;
  const std::string path = iconFile(name);
  if (path.empty()) return nullptr;
  auto it = parsed.find(path);
  if (it == parsed.end()) {
    GError* error = nullptr;
    RsvgHandle* handle = platform::rsvg::newFromFile(path.c_str(), &error);
    if (error) g_error_free(error);
    it = parsed.emplace(path, Handle(handle)).first;
  }
  return it->second.get();
}

// The icon drawn beforehand at `pixels` device pixels square, where the build
// made one (the icons the first screens show): drawing it needs no vector
// library. Looked up once per file; null where there is none.
cairo_surface_t* preparedIconBitmap(const std::string& name, int pixels) {
  if (!validName(name) || pixels <= 0) return nullptr;
  return platform::AssetImages::preparedBitmap(std::string(kIconFolder) + "/" + name + "_" + std::to_string(pixels) + ".png",
                                               pixels, pixels);
}

}  // namespace

KitIcon::KitIcon(std::string name, platform::Color color, int size) : name_(std::move(name)), color_(color), size_(size) {
  // Drawn on its parent's window: an icon takes no input, and long lists
  // of icons do not fill the window system with windows.
  set_has_window(false);
  set_size_request(size_, size_);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  get_style_context()->add_class("nelvo-icon");
}

bool KitIcon::known(const std::string& name) {
  const std::string path = iconFile(name);
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(path, ec);
}

std::vector<std::string> KitIcon::knownNames() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(platform::AssetImages::resolve(kIconFolder), ec)) {
    const fs::path& file = entry.path();
    if (file.extension() == ".svg" && validName(file.stem().string())) out.push_back(file.stem().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void KitIcon::setColor(platform::Color color) {
  if (color_ == color) return;
  color_ = color;
  queue_draw();
}

void KitIcon::setIcon(const std::string& name) {
  if (name_ == name) return;
  name_ = name;
  prepared_ = nullptr;
  preparedPixels_ = -1;
  drawing_ = nullptr;
  drawingLooked_ = false;
  queue_draw();
}

bool KitIcon::mirrored() const { return directional().count(name_) != 0 && get_direction() == Gtk::TEXT_DIR_RTL; }

bool KitIcon::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  const double side = std::min<double>(size_, std::min(w, h));
  const double x = (w - side) / 2, y = (h - side) / 2;
  const int scale = std::max(1, get_scale_factor());
  // A bitmap made for this size stands in for the drawing when it lands on
  // whole device pixels, where the two cannot be told apart.
  cairo_surface_t* prepared = nullptr;
  if (side == size_ && std::floor(x * scale) == x * scale && std::floor(y * scale) == y * scale) {
    if (preparedPixels_ != size_ * scale) {
      preparedPixels_ = size_ * scale;
      prepared_ = preparedIconBitmap(name_, preparedPixels_);
    }
    prepared = prepared_;
  }
  if (!prepared && !drawingLooked_) {
    drawingLooked_ = true;
    drawing_ = drawing(name_);
  }
  RsvgHandle* handle = prepared ? nullptr : drawing_;
  if (!prepared && !handle) return true;
  cr->save();
  if (mirrored()) {
    cr->translate(w, 0);
    cr->scale(-1, 1);
  }
  if (prepared) {
    cairo_surface_set_device_scale(prepared, scale, scale);
    cr->set_source_rgba(color_.redF(), color_.greenF(), color_.blueF(), color_.opacity());
    cairo_mask_surface(cr->cobj(), prepared, x, y);
    cr->restore();
    return true;
  }
  // The drawing's coverage is the mask of the tint: its own colours never show.
  cr->push_group();
  RsvgRectangle viewport{x, y, side, side};
  platform::rsvg::renderDocument(handle, cr->cobj(), &viewport, nullptr);
  auto mask = cr->pop_group();
  cr->set_source_rgba(color_.redF(), color_.greenF(), color_.blueF(), color_.opacity());
  cr->mask(mask);
  cr->restore();
  return true;
}

}  // namespace nelvo
