#include "ui/widgets/vpn_status_overlay.h"

#include <gtkmm/label.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/format_utils.h"
#include "core/utils/text_utils.h"
#include "ui/components/main_screen_ui_components.h"

namespace nelvo {

ScaleDownText::ScaleDownText(std::string text) : text_(std::move(text)) {}

void ScaleDownText::setText(const std::string& text) {
  if (text == text_) return;
  int oldW = 0, oldH = 0, newW = 0, newH = 0;
  layout()->get_pixel_size(oldW, oldH);
  const std::string old = std::exchange(text_, text);
  layout_.reset();
  layout()->get_pixel_size(newW, newH);
  // A new layout of the window moves every overlay layer above and so
  // repaints all of it; a text that keeps its size needs only its own pixels,
  // and of a clock whose figures are all as wide, only those that changed.
  if (newW != oldW || newH != oldH) {
    picture_.clear();
    queue_resize();
    return;
  }
  std::size_t from = 0;
  while (from < old.size() && from < text_.size() && old[from] == text_[from]) ++from;
  std::size_t oldEnd = old.size(), newEnd = text_.size();
  while (oldEnd > from && newEnd > from && old[oldEnd - 1] == text_[newEnd - 1]) --oldEnd, --newEnd;
  // Only a run of plain characters of the same length is sure to sit where
  // the old one did.
  bool plain = oldEnd - from == newEnd - from;
  for (std::size_t i = from; plain && i < newEnd; ++i)
    plain = static_cast<unsigned char>(text_[i]) < 0x80 && static_cast<unsigned char>(old[i]) < 0x80;
  if (!plain || !queueDrawOfChars(static_cast<int>(from), static_cast<int>(newEnd))) {
    picture_.clear();
    queue_draw();
  }
}

bool ScaleDownText::queueDrawOfChars(int from, int to) {
  const int aw = get_allocated_width(), ah = get_allocated_height();
  if (aw <= 1 || ah <= 1 || from >= to) return false;
  auto text = layout();
  // Both ends of the changed run, as the painter places the text.
  const Pango::Rectangle first = text->index_to_pos(from);
  const Pango::Rectangle last = text->index_to_pos(std::max(from, to - 1));
  const double left = std::min({first.get_x(), first.get_x() + first.get_width(), last.get_x(),
                                last.get_x() + last.get_width()}) / double(PANGO_SCALE);
  const double right = std::max({first.get_x(), first.get_x() + first.get_width(), last.get_x(),
                                 last.get_x() + last.get_width()}) / double(PANGO_SCALE);
  int w = 0, h = 0;
  text->get_pixel_size(w, h);
  const double s = scale();
  const double origin = (aw - w * s) / 2;
  const double reach = shadowReach_ + 2;
  const int x0 = std::max(0, static_cast<int>(std::floor(origin + left * s - reach)));
  const int x1 = std::min(aw, static_cast<int>(std::ceil(origin + right * s + reach)));
  if (x1 <= x0) return false;
  // The picture is drawn again there, and only there.
  const Gdk::Rectangle changed(x0, 0, x1 - x0, ah);
  if (stale_)
    stale_->join(changed);
  else
    stale_ = changed;
  queue_draw_area(x0, 0, x1 - x0, ah);
  return true;
}

void ScaleDownText::setStyle(const TextAppearance& style) {
  PremiumUiTokens::applyTextStyle(*this, style);
  letterSpacing_ = style.letterSpacing;
  fontFeatures_ = style.fontFeatures;
  // GTK blurs a shadow over about 2.8 times its blur radius.
  shadowReach_ = 0;
  for (const BoxShadow& shadow : style.shadows)
    shadowReach_ = std::max(shadowReach_, std::ceil(shadow.blur * 2.83) + shadow.spread + std::abs(shadow.offsetX));
  layout_.reset();
  picture_.clear();
  queue_resize();
}

Glib::RefPtr<Pango::Layout> ScaleDownText::layout() const {
  if (layout_) return layout_;
  auto layout = const_cast<ScaleDownText*>(this)->create_pango_layout(text_);
  PangoAttrList* attributes = pango_attr_list_new();
  if (letterSpacing_ != 0)
    pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(static_cast<int>(letterSpacing_ * PANGO_SCALE)));
  std::string features;
  for (const std::string& feature : fontFeatures_) features += (features.empty() ? "" : ", ") + feature;
  if (!features.empty()) pango_attr_list_insert(attributes, pango_attr_font_features_new(features.c_str()));
  pango_layout_set_attributes(layout->gobj(), attributes);
  pango_attr_list_unref(attributes);
  layout_ = layout;
  return layout_;
}

void ScaleDownText::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int w = 0, h = 0;
  layout()->get_pixel_size(w, h);
  // It can be squeezed to any width: it scales down instead of being cut.
  minimum = 0;
  natural = w;
}

void ScaleDownText::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int w = 0, h = 0;
  layout()->get_pixel_size(w, h);
  minimum = natural = h;
}

double ScaleDownText::scale() const {
  int w = 0, h = 0;
  layout()->get_pixel_size(w, h);
  const int available = get_allocated_width();
  return w > available && w > 0 ? double(available) / w : 1.0;
}

void ScaleDownText::on_style_updated() {
  Gtk::DrawingArea::on_style_updated();
  layout_.reset();
  picture_.clear();
  queue_resize();
}

void ScaleDownText::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  Gtk::DrawingArea::on_screen_changed(previous);
  layout_.reset();
  picture_.clear();
  queue_resize();
}

void ScaleDownText::on_direction_changed(Gtk::TextDirection previous) {
  Gtk::DrawingArea::on_direction_changed(previous);
  layout_.reset();
  picture_.clear();
  queue_resize();
}

bool ScaleDownText::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int aw = get_allocated_width(), ah = get_allocated_height();
  const int deviceScale = get_scale_factor();
  if (aw <= 0 || ah <= 0) return true;
  // The text and its blurred shadows are kept as a picture: a sheet or a
  // barrier fading over the clock repaints it by copying, and a new second
  // draws again only the figures that changed.
  if (!picture_ || picture_->get_width() != aw * deviceScale || picture_->get_height() != ah * deviceScale) {
    picture_ = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, aw * deviceScale, ah * deviceScale);
    cairo_surface_set_device_scale(picture_->cobj(), deviceScale, deviceScale);
    stale_ = Gdk::Rectangle(0, 0, aw, ah);
  }
  if (stale_) {
    auto pc = Cairo::Context::create(picture_);
    pc->rectangle(stale_->get_x(), stale_->get_y(), stale_->get_width(), stale_->get_height());
    pc->clip();
    pc->set_operator(Cairo::OPERATOR_CLEAR);
    pc->paint();
    pc->set_operator(Cairo::OPERATOR_OVER);
    auto text = layout();
    int w = 0, h = 0;
    text->get_pixel_size(w, h);
    const double s = scale();
    pc->translate((aw - w * s) / 2, (ah - h * s) / 2);
    pc->scale(s, s);
    // The style context draws the CSS colour and text shadows.
    get_style_context()->render_layout(pc, 0, 0, text);
    picture_->flush();
    stale_.reset();
    ++renders_;
  }
  cr->save();
  cr->set_source(picture_, 0, 0);
  cr->paint();
  cr->restore();
  return true;
}

void ScaleDownText::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::DrawingArea::on_size_allocate(allocation);
  // A new width may change the scale and always the text's place.
  picture_.clear();
}

void VpnStatusOverlay::setDuration(std::chrono::milliseconds duration) {
  timer_->setText(FormatUtils::formatDuration(duration));
}

namespace {

Gtk::Box* fixedRow(const char* name, int height) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  row->set_name(name);
  row->set_size_request(-1, height);
  return row;
}

Gtk::Label* heroLabel(const char* name, const std::string& text, double size, int weight, Color color) {
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_name(name);
  label->set_text(text);  // plain text, never markup
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  label->set_single_line_mode(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  TextAppearance style;
  style.size = size;
  style.weight = weight;
  style.color = color;
  style.shadows = PremiumUiTokens::mainScreenHeroTextShadow();
  PremiumUiTokens::applyTextStyle(*label, style);
  return label;
}

}  // namespace

bool VpnStatusOverlay::hasLocation(const VpnStatusOverlayFields& fields) {
  if (!text::trim(fields.locationLabel).empty()) return true;
  if (fields.catalogueServer || fields.connectionServer) return true;
  return fields.countryCode && !fields.countryCode->empty() && text::lower(*fields.countryCode) != "xx";
}

VpnStatusOverlay::VpnStatusOverlay(const Gtk::Widget& context, VpnStatusOverlayFields fields)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name("vpn_status_overlay");
  // A column of its content's height, centred, as wide as it is given.
  set_valign(Gtk::ALIGN_START);

  timer_ = Gtk::manage(new ScaleDownText(FormatUtils::formatDuration(fields.duration)));
  timer_->set_name(kTimerName);
  TextAppearance timerStyle = PremiumUiTokens::connectionTimerHero();
  timerStyle.shadows = {BoxShadow{Color(0xFF000000u).withOpacity(0.35), 12, 0, 0, 2}};
  timer_->setStyle(timerStyle);
  pack_start(*timer_, false, false);

  auto* titleRow = fixedRow(kTitleRowName, kTitleRowHeight);
  titleRow->set_margin_top(6);
  title_ = heroLabel(kTitleName, fields.title, 18, 600, PremiumUiTokens::mainScreenHeroText());
  titleRow->pack_start(*title_, true,
                       true);
  pack_start(*titleRow, false, false);

  // An absent or empty subtitle leaves its row empty, so nothing below moves.
  subtitleRow_ = fixedRow(kSubtitleRowName, kSubtitleRowHeight);
  pack_start(*subtitleRow_, false, false);
  setSubtitle(fields.subtitle);

  if (hasLocation(fields) || fields.onLocationTap) {
    locationRow_ = MainScreenUIComponents::buildSelectedLocationRow(
        context, fields.countryCode, text::trim(fields.locationLabel), std::move(fields.onLocationTap),
        fields.connectionServer ? &*fields.connectionServer : nullptr,
        fields.catalogueServer ? &*fields.catalogueServer : nullptr);
    locationRow_->set_margin_top(10);
    pack_start(*locationRow_, false, false);
  }
  show_all_children();
}

void VpnStatusOverlay::setWords(const std::string& title, const std::optional<std::string>& subtitle) {
  if (title_->get_text() != title) title_->set_text(title);  // plain text, never markup
  setSubtitle(subtitle);
}

void VpnStatusOverlay::setSubtitle(const std::optional<std::string>& subtitle) {
  const bool wanted = subtitle && !subtitle->empty();
  if (!wanted) {
    if (subtitle_) gtk_widget_destroy(GTK_WIDGET(std::exchange(subtitle_, nullptr)->gobj()));
    return;
  }
  if (!subtitle_) {
    subtitle_ = heroLabel(kSubtitleName, *subtitle, 14, 400, PremiumUiTokens::mainScreenHeroTextSecondary());
    subtitle_->set_valign(Gtk::ALIGN_START);
    subtitleRow_->pack_start(*subtitle_, false, false);
    subtitle_->show();
  } else if (subtitle_->get_text() != *subtitle) {
    subtitle_->set_text(*subtitle);
  }
}

}  // namespace nelvo
