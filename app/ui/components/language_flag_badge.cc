/*
 * Paints a rounded badge in three layers: the surface, the flag clipped to the corners, and a thin
 * border on top. The flag comes from a ready-made bitmap when one fits the size, scale and
 * position, and otherwise from a vector drawing that is loaded when first needed. The constructor
 * decides which source to expect, and each draw checks again, because the scale and the allocation
 * can change.
 */
#include "ui/components/language_flag_badge.h"

#include "platform/ui/svg_library.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/language_flag.h"
#include "platform/ui/images.h"
#include "platform/ui/painting.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

// Owns one reference to the parsed drawing and releases it on destruction; width and height are
// its natural size in pixels.
struct LanguageFlagBadge::Picture {
  RsvgHandle* handle = nullptr;
  double width = 0, height = 0;
  ~Picture() {
    if (handle) g_object_unref(handle);
  }
};

namespace {

// The flag drawn beforehand covering a square of `size` pixels at `scale`
// device pixels per pixel, where the build made one (the settings page's
// badge size); drawing it needs no vector library.
cairo_surface_t* preparedFlag(const std::string& languageCode, int size, int scale) {
  if (scale < 1 || scale > 2) return nullptr;
  std::string asset = LanguageFlag::assetPath(languageCode);
  const std::string side = std::to_string(size);
  asset.replace(asset.size() - 4, 4, "_" + side + "x" + side + (scale == 2 ? "@2x" : "") + ".png");
  return platform::AssetImages::preparedBitmap(asset, size * scale, size * scale);
}

}  // namespace

LanguageFlagBadge::LanguageFlagBadge(std::string languageCode, int size)
    : languageCode_(std::move(languageCode)), size_(size) {
  set_name(kName);
  set_size_request(size_, size_);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_START);
  // Tested at scale 1 only; a draw at another scale may still find no bitmap and load the drawing
  // then.
  prepared_ = preparedFlag(languageCode_, size_, 1) != nullptr;
  if (!prepared_) loadDrawing();
  show();
}

void LanguageFlagBadge::loadDrawing() {
  // A loaded drawing is kept, while a failed load leaves the pointer null, so the next draw that
  // needs it tries again.
  if (picture_) return;
  const std::string path = platform::AssetImages::resolve(LanguageFlag::assetPath(languageCode_));
  GError* error = nullptr;
  RsvgHandle* handle = path.empty() ? nullptr : platform::rsvg::newFromFile(path.c_str(), &error);
  if (error) g_error_free(error);
  if (handle) {
    picture_ = std::make_unique<Picture>();
    picture_->handle = handle;
    if (!platform::rsvg::intrinsicSizeInPixels(handle, &picture_->width, &picture_->height) ||
        picture_->width <= 0 || picture_->height <= 0) {
      // Without a usable size the drawing counts as a unit square, which keeps the cover
      // calculation from dividing by zero.
      picture_->width = picture_->height = 1;
    }
  }
}

// Defined here because the unique_ptr can only delete Picture where that type is complete.
LanguageFlagBadge::~LanguageFlagBadge() = default;

bool LanguageFlagBadge::hasPicture() const { return prepared_ || picture_ != nullptr; }

bool LanguageFlagBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const bool dark = Tokens::isDark(*this);
  const double side = std::min({static_cast<double>(size_), static_cast<double>(get_allocated_width()),
                                static_cast<double>(get_allocated_height())});
  const double x = (get_allocated_width() - side) / 2, y = 0;
  const double radius = side * 0.3;
  platform::roundedRectPath(cr, x, y, side, side, radius);
  platform::setSourceColor(cr, Tokens::settingsBadgeColor(dark));
  cr->fill();
  // The bitmap made for this size stands in for the drawing where it lands
  // on whole device pixels.
  const int scale = std::max(1, get_scale_factor());
  cairo_surface_t* bitmap = nullptr;
  // With size 36 in a slot 41 wide, x is 2.5: at scale 1 the drawing is used, at scale 2 the
  // offset is 5 whole device pixels and the bitmap can serve.
  if (prepared_ && side == size_ && std::floor(x * scale) == x * scale)
    bitmap = preparedFlag(languageCode_, size_, scale);
  if (bitmap) {
    cr->save();
    platform::roundedRectPath(cr, x, y, side, side, radius);
    cr->clip();
    cairo_surface_set_device_scale(bitmap, scale, scale);
    cairo_set_source_surface(cr->cobj(), bitmap, x, y);
    cr->paint();
    cr->restore();
  } else {
    loadDrawing();
  }
  if (!bitmap && picture_) {
    cr->save();
    platform::roundedRectPath(cr, x, y, side, side, radius);
    cr->clip();
    // Cover: the flag fills the square, its longer side cut evenly.
    const double fit = std::max(side / picture_->width, side / picture_->height);
    const double w = picture_->width * fit, h = picture_->height * fit;
    // A 60 by 40 flag on a side of 36 gets fit 0.9, so it is drawn 54 by 36 and starts 9 to the
    // left of the square; the clip cuts both ends.
    RsvgRectangle viewport{x + (side - w) / 2, y + (side - h) / 2, w, h};
    platform::rsvg::renderDocument(picture_->handle, cr->cobj(), &viewport, nullptr);
    cr->restore();
  }
  // The half-pixel inset keeps the one-pixel stroke wholly inside the badge edge.
  platform::roundedRectPath(cr, x + 0.5, y + 0.5, side - 1, side - 1, std::max(0.0, radius - 0.5));
  platform::setSourceColor(cr, Tokens::settingsBadgeBorderColor(dark));
  cr->set_line_width(1);
  cr->stroke();
  return true;
}

}  // namespace nelvo
