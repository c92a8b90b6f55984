#include "ui/components/language_flag_badge.h"

#include "platform/ui/svg_library.h"

#include <algorithm>
#include <cmath>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/language_flag.h"
#include "platform/ui/images.h"
#include "platform/ui/painting.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

struct LanguageFlagBadge::Picture {
  RsvgHandle* handle = nullptr;
  double width = 0, height = 0;
  ~Picture() {
    if (handle) g_object_unref(handle);
  }
};

LanguageFlagBadge::LanguageFlagBadge(std::string languageCode, int size)
    : languageCode_(std::move(languageCode)), size_(size) {
  set_name(kName);
  set_size_request(size_, size_);
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_START);
  const std::string path = platform::AssetImages::resolve(LanguageFlag::assetPath(languageCode_));
  GError* error = nullptr;
  RsvgHandle* handle = path.empty() ? nullptr : platform::rsvg::newFromFile(path.c_str(), &error);
  if (error) g_error_free(error);
  if (handle) {
    picture_ = std::make_unique<Picture>();
    picture_->handle = handle;
    if (!platform::rsvg::intrinsicSizeInPixels(handle, &picture_->width, &picture_->height) ||
        picture_->width <= 0 || picture_->height <= 0) {
      picture_->width = picture_->height = 1;
    }
  }
  show();
}

LanguageFlagBadge::~LanguageFlagBadge() = default;

bool LanguageFlagBadge::hasPicture() const { return picture_ != nullptr; }

bool LanguageFlagBadge::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const bool dark = Tokens::isDark(*this);
  const double side = std::min({static_cast<double>(size_), static_cast<double>(get_allocated_width()),
                                static_cast<double>(get_allocated_height())});
  const double x = (get_allocated_width() - side) / 2, y = 0;
  const double radius = side * 0.3;
  platform::roundedRectPath(cr, x, y, side, side, radius);
  platform::setSourceColor(cr, Tokens::settingsBadgeColor(dark));
  cr->fill();
  if (picture_) {
    cr->save();
    platform::roundedRectPath(cr, x, y, side, side, radius);
    cr->clip();
    // Cover: the flag fills the square, its longer side cut evenly.
    const double scale = std::max(side / picture_->width, side / picture_->height);
    const double w = picture_->width * scale, h = picture_->height * scale;
    RsvgRectangle viewport{x + (side - w) / 2, y + (side - h) / 2, w, h};
    platform::rsvg::renderDocument(picture_->handle, cr->cobj(), &viewport, nullptr);
    cr->restore();
  }
  platform::roundedRectPath(cr, x + 0.5, y + 0.5, side - 1, side - 1, std::max(0.0, radius - 0.5));
  platform::setSourceColor(cr, Tokens::settingsBadgeBorderColor(dark));
  cr->set_line_width(1);
  cr->stroke();
  return true;
}

}  // namespace nelvo
