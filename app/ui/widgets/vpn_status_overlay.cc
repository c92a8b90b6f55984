#include "ui/widgets/vpn_status_overlay.h"

#include <gtkmm/label.h>

#include <algorithm>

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
  text_ = text;
  layout()->get_pixel_size(newW, newH);
  // A new layout of the window moves every overlay layer above and so
  // repaints all of it; a text that keeps its size needs only its own pixels.
  if (newW == oldW && newH == oldH)
    queue_draw();
  else
    queue_resize();
}

void ScaleDownText::setStyle(const TextAppearance& style) {
  PremiumUiTokens::applyTextStyle(*this, style);
  letterSpacing_ = style.letterSpacing;
  fontFeatures_ = style.fontFeatures;
  queue_resize();
}

Glib::RefPtr<Pango::Layout> ScaleDownText::layout() const {
  auto layout = const_cast<ScaleDownText*>(this)->create_pango_layout(text_);
  PangoAttrList* attributes = pango_attr_list_new();
  if (letterSpacing_ != 0)
    pango_attr_list_insert(attributes, pango_attr_letter_spacing_new(static_cast<int>(letterSpacing_ * PANGO_SCALE)));
  std::string features;
  for (const std::string& feature : fontFeatures_) features += (features.empty() ? "" : ", ") + feature;
  if (!features.empty()) pango_attr_list_insert(attributes, pango_attr_font_features_new(features.c_str()));
  pango_layout_set_attributes(layout->gobj(), attributes);
  pango_attr_list_unref(attributes);
  return layout;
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
  queue_resize();
}

bool ScaleDownText::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto text = layout();
  int w = 0, h = 0;
  text->get_pixel_size(w, h);
  const double s = scale();
  const double aw = get_allocated_width(), ah = get_allocated_height();
  cr->save();
  cr->translate((aw - w * s) / 2, (ah - h * s) / 2);
  cr->scale(s, s);
  // The style context draws the CSS colour and text shadows.
  get_style_context()->render_layout(cr, 0, 0, text);
  cr->restore();
  return true;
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
  titleRow->pack_start(*heroLabel(kTitleName, fields.title, 18, 600, PremiumUiTokens::mainScreenHeroText()), true,
                       true);
  pack_start(*titleRow, false, false);

  // An absent or empty subtitle leaves its row empty, so nothing below moves.
  auto* subtitleRow = fixedRow(kSubtitleRowName, kSubtitleRowHeight);
  if (fields.subtitle && !fields.subtitle->empty()) {
    auto* subtitle = heroLabel(kSubtitleName, *fields.subtitle, 14, 400, PremiumUiTokens::mainScreenHeroTextSecondary());
    subtitle->set_valign(Gtk::ALIGN_START);
    subtitleRow->pack_start(*subtitle, false, false);
  }
  pack_start(*subtitleRow, false, false);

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

}  // namespace nelvo
