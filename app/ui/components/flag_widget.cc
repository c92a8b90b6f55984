#include "ui/components/flag_widget.h"

#include <gdkmm/display.h>
#include <gdkmm/monitor.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <pangomm/attrlist.h>

#include <algorithm>
#include <utility>
#include <cmath>

#include "platform/ui/color.h"
#include "platform/ui/network_image.h"
#include "platform/ui/painting.h"
#include "platform/ui/spinner.h"

namespace nelvo {

namespace {

// The light grey rounded box under the ring and the emoji.
constexpr platform::Color kBoxGrey{0xFFE0E0E0u};

// The network picture clipped to the corner radius.
class FlagPicture : public platform::NetworkImageView {
 public:
  FlagPicture(const std::string& url, std::pair<int, int> decode, double radius, platform::NetworkImageCache* cache)
      : NetworkImageView(url, decode.first, decode.second, {}, platform::ImageFit::kCover, cache), radius_(radius) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    platform::drawRoundedClipped(cr, 0, 0, get_allocated_width(), get_allocated_height(), radius_,
                                 [&] { NetworkImageView::on_draw(cr); });
    return true;
  }

 private:
  double radius_;
};

int defaultDevicePixelRatio() {
  auto display = Gdk::Display::get_default();
  if (!display) return 1;
  auto monitor = display->get_primary_monitor();
  if (!monitor && display->get_n_monitors() > 0) monitor = display->get_monitor(0);
  return monitor ? std::max(1, monitor->get_scale_factor()) : 1;
}

}  // namespace

std::pair<int, int> FlagWidget::decodeSize(double width, double height, int devicePixelRatio) {
  const int ratio = std::max(1, devicePixelRatio);
  return {std::max(1, static_cast<int>(std::lround(width * ratio))),
          std::max(1, static_cast<int>(std::lround(height * ratio)))};
}

FlagWidget::FlagWidget(FlagWidgetFields fields) : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), fields_(std::move(fields)) {
  set_name(kName);
  const int w = std::max(1, static_cast<int>(std::lround(fields_.width)));
  const int h = std::max(1, static_cast<int>(std::lround(fields_.height)));
  width_ = w;
  height_ = h;
  set_size_request(w, h);

  emoji_ = Gtk::manage(new Gtk::Label());
  emoji_->set_name(kEmojiName);
  emoji_->set_text(fields_.flagEmoji);  // plain text: service data is never markup
  // Kept inside the box: a flag text longer than one emoji is cut, never drawn past it.
  emoji_->set_halign(Gtk::ALIGN_FILL);
  emoji_->set_xalign(0.5);
  emoji_->set_ellipsize(Pango::ELLIPSIZE_END);
  emoji_->set_valign(Gtk::ALIGN_CENTER);
  emoji_->set_no_show_all(true);
  add(*emoji_);

  const bool hasAddress = fields_.flagUrl && !fields_.flagUrl->empty();
  if (!hasAddress) {
    show_all();
    show(Display::kEmoji);
    return;
  }
  ring_ = Gtk::manage(new platform::Spinner());
  ring_->set_name(kRingName);
  const int ringSize = std::max(8, std::min(16, static_cast<int>(std::min(w, h) * 0.5)));
  ring_->set_size_request(ringSize, ringSize);
  ring_->set_halign(Gtk::ALIGN_CENTER);
  ring_->set_valign(Gtk::ALIGN_CENTER);
  ring_->set_no_show_all(true);
  add(*ring_);

  const auto decode = decodeSize(fields_.width, fields_.height, fields_.devicePixelRatio.value_or(defaultDevicePixelRatio()));
  picture_ = Gtk::manage(new FlagPicture(*fields_.flagUrl, decode, cornerRadius(), fields_.cache));
  picture_->set_name(kPictureName);
  // The view asks for the decoded size; it is shown at the flag's size.
  picture_->set_size_request(w, h);
  picture_->set_no_show_all(true);
  add(*picture_);
  show_all();
  // A picture already in the cache may have arrived while the view was built.
  if (picture_->loaded()) {
    show(Display::kPicture);
  } else if (picture_->failed()) {
    show(Display::kFailed);
  } else {
    show(Display::kLoading);
    picture_->signalSettled().connect([this](bool ok) { show(ok ? Display::kPicture : Display::kFailed); });
  }
}

Gtk::SizeRequestMode FlagWidget::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_CONSTANT_SIZE; }

void FlagWidget::get_preferred_width_vfunc(int& minimum, int& natural) const { minimum = natural = width_; }

void FlagWidget::get_preferred_height_vfunc(int& minimum, int& natural) const { minimum = natural = height_; }

void FlagWidget::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = height_;
}

void FlagWidget::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
  minimum = natural = width_;
}

namespace {

// A layer's offset and length along one axis of a box `room` long: its
// natural length (never under its minimum), filled out when it fills,
// centred or put at the end as its alignment says; halves are rounded each
// on its own.
std::pair<int, int> placeAlong(Gtk::Align align, int room, int minimum, int natural) {
  const int length = std::max(minimum, std::min(room, natural));
  switch (align) {
    case Gtk::ALIGN_FILL:
      return {0, std::max(length, room)};
    case Gtk::ALIGN_CENTER:
      return {room / 2 - length / 2, length};
    case Gtk::ALIGN_END:
      return {room - length, length};
    default:
      return {0, length};
  }
}

}  // namespace

void FlagWidget::placeLayer(Gtk::Widget& layer, const Gtk::Allocation& box) {
  Gtk::Requisition minimum, natural;
  layer.get_preferred_size(minimum, natural);
  const auto [x, w] = placeAlong(layer.get_halign(), box.get_width(), minimum.width, natural.width);
  const auto [y, h] = placeAlong(layer.get_valign(), box.get_height(), minimum.height, natural.height);
  Gtk::Allocation place(box.get_x() + x, box.get_y() + y, w, h);
  layer.size_allocate(place);
}

void FlagWidget::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  // The emoji's line may stand taller than the box: what it draws outside
  // the box is kept, as an overlay's layer window kept it.
  Gdk::Rectangle clip(allocation.get_x(), allocation.get_y(), allocation.get_width(), allocation.get_height());
  for (Gtk::Widget* layer : {static_cast<Gtk::Widget*>(emoji_), static_cast<Gtk::Widget*>(ring_),
                             static_cast<Gtk::Widget*>(picture_)}) {
    if (!layer || !layer->get_visible()) continue;
    placeLayer(*layer, allocation);
    clip.join(layer->get_clip());
  }
  set_clip(clip);
}

bool FlagWidget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  platform::roundedRectPath(cr, 0, 0, get_allocated_width(), get_allocated_height(), cornerRadius());
  platform::setSourceColor(cr, kBoxGrey);
  cr->fill();
  for (Gtk::Widget* layer : {static_cast<Gtk::Widget*>(emoji_), static_cast<Gtk::Widget*>(ring_),
                             static_cast<Gtk::Widget*>(picture_)}) {
    if (layer && layer->get_visible()) propagate_draw(*layer, cr);
  }
  return true;
}

void FlagWidget::show(Display display) {
  display_ = display;
  const bool emoji = display == Display::kEmoji || display == Display::kFailed;
  if (emoji) {
    const double share = display == Display::kEmoji ? 0.6 : 0.4;
    Pango::AttrList attrs;
    auto size = Pango::Attribute::create_attr_size_absolute(static_cast<int>(std::lround(fields_.width * share * PANGO_SCALE)));
    attrs.insert(size);
    emoji_->set_attributes(attrs);
  }
  emoji_->set_visible(emoji);
  if (ring_) {
    ring_->set_visible(display == Display::kLoading);
    if (display == Display::kLoading) {
      ring_->start();
    } else {
      ring_->stop();
    }
  }
  if (picture_) picture_->set_visible(display == Display::kPicture);
}

}  // namespace nelvo
