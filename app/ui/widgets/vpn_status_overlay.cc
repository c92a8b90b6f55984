#include "ui/widgets/vpn_status_overlay.h"

#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <cmath>
#include <limits>
#include <utility>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/format_utils.h"
#include "core/utils/text_utils.h"
#include "platform/ui/kept_picture_label.h"
#include "ui/components/main_screen_ui_components.h"

namespace nelvo {

namespace {

struct PlacedGlyph {
  int byte = 0;  // where its character starts in the text
  PangoGlyph glyph = 0;
  PangoFont* font = nullptr;
  int x = 0, y = 0;  // where the renderer draws it from, in Pango units from the layout's corner
};

// Every run of a laid-out text with its glyphs, at the pen Pango's renderer
// draws it from: runs at their logical place on the line's baseline.
std::vector<ScaleDownText::GlyphRun> glyphRuns(PangoLayout* layout) {
  std::vector<ScaleDownText::GlyphRun> runs;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run) continue;
    PangoRectangle logical{};
    pango_layout_iter_get_run_extents(iter, nullptr, &logical);
    ScaleDownText::GlyphRun& kept = runs.emplace_back();
    kept.x = logical.x;
    kept.baseline = pango_layout_iter_get_baseline(iter);
    kept.shifted = run->y_offset != 0 || run->start_x_offset != 0 || run->end_x_offset != 0 ||
                   (run->item->analysis.flags & PANGO_ANALYSIS_FLAG_CENTERED_BASELINE) != 0;
    kept.font = Glib::wrap(run->item->analysis.font, true);
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
      kept.bytes.push_back(run->item->offset + run->glyphs->log_clusters[i]);
      kept.glyphs.push_back(run->glyphs->glyphs[i]);
    }
  } while (pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  return runs;
}

// Every glyph where the renderer draws it: glyphs one after the other along
// their run, with their own offsets.
std::vector<PlacedGlyph> placedGlyphs(const std::vector<ScaleDownText::GlyphRun>& runs) {
  std::vector<PlacedGlyph> placed;
  for (const ScaleDownText::GlyphRun& run : runs) {
    int x = run.x;
    for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
      const PangoGlyphInfo& info = run.glyphs[i];
      placed.push_back({run.bytes[i], info.glyph, run.font->gobj(), x + info.geometry.x_offset,
                        run.baseline + info.geometry.y_offset});
      x += info.geometry.width;
    }
  }
  return placed;
}

std::vector<PlacedGlyph> placedGlyphs(PangoLayout* layout) { return placedGlyphs(glyphRuns(layout)); }

// Whether each character of `text` has exactly one glyph of its own.
bool oneGlyphPerCharacter(const std::string& text, const std::vector<PlacedGlyph>& placed) {
  std::vector<int> starts;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) starts.push_back(static_cast<int>(p - text.c_str()));
  std::vector<int> bytes;
  for (const PlacedGlyph& glyph : placed) bytes.push_back(glyph.byte);
  std::sort(bytes.begin(), bytes.end());
  return bytes == starts;
}

int blurredGlyphShadows = 0;

const cairo_user_data_key_t kMaskCopyKey{};

// A glyph shadow's coverage where `target` keeps its pixels: on the display
// server for a window's surface, copied there once and kept with the mask,
// so that adding it to the clock's picture uploads nothing.
cairo_surface_t* maskLike(cairo_surface_t* mask, cairo_surface_t* target) {
  if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) return mask;
  auto* copy = static_cast<cairo_surface_t*>(cairo_surface_get_user_data(mask, &kMaskCopyKey));
  if (copy && cairo_surface_get_type(copy) == cairo_surface_get_type(target) &&
      cairo_surface_get_device(copy) == cairo_surface_get_device(target))
    return copy;
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(mask, &sx, &sy);
  const int width = static_cast<int>(std::ceil(cairo_image_surface_get_width(mask) / sx));
  const int height = static_cast<int>(std::ceil(cairo_image_surface_get_height(mask) / sy));
  cairo_surface_t* made = cairo_surface_create_similar(target, CAIRO_CONTENT_ALPHA, width, height);
  if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(made);
    return mask;
  }
  cairo_t* c = cairo_create(made);
  cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(c, mask, 0, 0);
  cairo_paint(c);
  cairo_destroy(c);
  cairo_surface_flush(made);
  if (cairo_surface_set_user_data(mask, &kMaskCopyKey, made,
                                  [](void* kept) { cairo_surface_destroy(static_cast<cairo_surface_t*>(kept)); }) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(made);
    return mask;
  }
  return made;
}

}  // namespace

ScaleDownText::ScaleDownText(std::string text) : text_(std::move(text)) {}

void ScaleDownText::setText(const std::string& text) {
  if (text == text_) return;
  // A clock's new second shapes nothing: its figures take the place of the
  // old ones glyph for glyph.
  if (replaceFigures(text)) return;
  int oldW = 0, oldH = 0, newW = 0, newH = 0;
  auto shown = layout();
  shown->get_pixel_size(oldW, oldH);
  const std::string old = std::exchange(text_, text);
  // The same layout takes the new text and keeps its spacing and features.
  shown->set_text(text_);
  ++shaped_;
  glyphs_.clear();
  unshaped_ = false;
  glyphShadowsFailed_ = false;
  shown->get_pixel_size(newW, newH);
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

bool ScaleDownText::replaceFigures(const std::string& text) {
  // Only where the glyphs are drawn one by one at their natural size: the
  // style context paints the shadows of a laid-out text itself.
  if (!layout_ || text.size() != text_.size() || !glyphShadows_ || glyphShadowsFailed_ || shadows_.size() != 1 ||
      scale() != 1)
    return false;
  // Plain text whose changes are figures for figures: every character keeps
  // its direction, script and font, and the line its runs and their order.
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    if (text[i] == text_[i]) continue;
    if (!g_ascii_isdigit(text[i]) || !g_ascii_isdigit(text_[i])) return false;
    changed.push_back(i);
  }
  std::vector<GlyphRun> glyphs = shownGlyphs();
  if (!oneGlyphPerCharacter(text_, placedGlyphs(glyphs))) return false;
  for (const GlyphRun& run : glyphs) {
    // What Pango would draw other than by the font's glyphs (boxes for
    // missing ones) is left to it.
    auto* font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run.font->gobj()));
    if (!font || cairo_scaled_font_status(font) != CAIRO_STATUS_SUCCESS) return false;
    for (const PangoGlyphInfo& info : run.glyphs)
      if (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG) return false;
  }
  for (const std::size_t at : changed) {
    for (GlyphRun& run : glyphs) {
      const auto found = std::find(run.bytes.begin(), run.bytes.end(), static_cast<int>(at));
      if (found == run.bytes.end()) continue;
      PangoGlyphInfo& info = run.glyphs[found - run.bytes.begin()];
      const FigureGlyph& was = figureGlyph(text_[at]);
      const FigureGlyph& now = figureGlyph(text[at]);
      // The old figure was shaped in the text as alone, and the new one
      // alone is of the same font, advance and offsets: in the text it takes
      // the old one's place, spacing included.
      if (run.shifted || !was.single || !now.single || was.glyph != info.glyph ||
          was.font->gobj() != run.font->gobj() || now.font->gobj() != run.font->gobj() || now.width != was.width ||
          now.xOffset != was.xOffset || now.yOffset != was.yOffset)
        return false;
      info.glyph = now.glyph;
      break;
    }
  }
  text_ = text;
  glyphs_ = std::move(glyphs);
  unshaped_ = true;
  if (!queueDrawOfChars(static_cast<int>(changed.front()), static_cast<int>(changed.back() + 1))) {
    picture_.clear();
    queue_draw();
  }
  return true;
}

const std::vector<ScaleDownText::GlyphRun>& ScaleDownText::shownGlyphs() {
  auto text = layout();  // a new layout forgets the glyphs of the old
  // Pango lays a text out again for another context (fonts, resolution):
  // the glyphs kept from the old one are no longer those.
  const guint serial = pango_context_get_serial(text->get_context()->gobj());
  if (!glyphs_.empty() && serial != glyphsSerial_) {
    shapeShownText();
    glyphs_.clear();
  }
  if (glyphs_.empty()) {
    glyphs_ = glyphRuns(text->gobj());
    glyphsSerial_ = serial;
  }
  return glyphs_;
}

const ScaleDownText::FigureGlyph& ScaleDownText::figureGlyph(char figure) {
  FigureGlyph& kept = figures_[figure - '0'];
  if (kept.known) return kept;
  kept.known = true;
  const std::vector<GlyphRun> alone = glyphRuns(characterLayout(std::string(1, figure))->gobj());
  if (alone.size() != 1 || alone.front().glyphs.size() != 1 || alone.front().shifted) return kept;
  const PangoGlyphInfo& info = alone.front().glyphs.front();
  if (info.glyph == PANGO_GLYPH_EMPTY || (info.glyph & PANGO_GLYPH_UNKNOWN_FLAG)) return kept;
  kept.single = true;
  kept.glyph = info.glyph;
  kept.font = alone.front().font;
  kept.width = info.geometry.width;
  kept.xOffset = info.geometry.x_offset;
  kept.yOffset = info.geometry.y_offset;
  return kept;
}

void ScaleDownText::shapeShownText() {
  if (!unshaped_) return;
  unshaped_ = false;
  glyphs_.clear();
  if (!layout_) return;
  layout_->set_text(text_);
  ++shaped_;
}

void ScaleDownText::showGlyphs(const Cairo::RefPtr<Cairo::Context>& pc, double x, double y) {
  cairo_t* cr = pc->cobj();
  // From the point as Pango reads it back, to draw at the very same fractions.
  cairo_move_to(cr, x, y);
  double penX = 0, penY = 0;
  cairo_get_current_point(cr, &penX, &penY);
  std::vector<cairo_glyph_t> drawn;
  for (const GlyphRun& run : glyphs_) {
    const double baseX = penX + double(run.x) / PANGO_SCALE;
    const double baseY = penY + double(run.baseline) / PANGO_SCALE;
    drawn.clear();
    int position = 0;
    for (const PangoGlyphInfo& info : run.glyphs) {
      if (info.glyph != PANGO_GLYPH_EMPTY)
        drawn.push_back({info.glyph, baseX + double(position + info.geometry.x_offset) / PANGO_SCALE,
                         info.geometry.y_offset == 0 ? baseY : baseY + double(info.geometry.y_offset) / PANGO_SCALE});
      position += info.geometry.width;
    }
    cairo_save(cr);
    cairo_set_scaled_font(cr, pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run.font->gobj())));
    cairo_show_glyphs(cr, drawn.data(), static_cast<int>(drawn.size()));
    cairo_restore(cr);
  }
}

bool ScaleDownText::queueDrawOfChars(int from, int to) {
  const int aw = get_allocated_width(), ah = get_allocated_height();
  if (aw <= 1 || ah <= 1 || from >= to) return false;
  auto text = layout();
  double left = 0, right = 0;
  if (unshaped_) {
    // Figures put in place without a layout: the kept glyphs place them,
    // one glyph a character.
    int fromX = std::numeric_limits<int>::max(), toX = std::numeric_limits<int>::min();
    for (const GlyphRun& run : glyphs_) {
      int x = run.x;
      for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
        const int width = run.glyphs[i].geometry.width;
        if (run.bytes[i] >= from && run.bytes[i] < to) {
          fromX = std::min(fromX, x);
          toX = std::max(toX, x + width);
        }
        x += width;
      }
    }
    if (fromX > toX) return false;
    left = fromX / double(PANGO_SCALE);
    right = toX / double(PANGO_SCALE);
  } else {
    // Both ends of the changed run, as the painter places the text.
    const Pango::Rectangle first = text->index_to_pos(from);
    const Pango::Rectangle last = text->index_to_pos(std::max(from, to - 1));
    left = std::min({first.get_x(), first.get_x() + first.get_width(), last.get_x(), last.get_x() + last.get_width()}) /
           double(PANGO_SCALE);
    right = std::max({first.get_x(), first.get_x() + first.get_width(), last.get_x(), last.get_x() + last.get_width()}) /
            double(PANGO_SCALE);
  }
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
  shadows_ = style.shadows;
  forgetGlyphShadowStyle();
  layout_.reset();
  picture_.clear();
  queue_resize();
}

void ScaleDownText::setGlyphShadows(bool on) {
  glyphShadows_ = on;
  picture_.clear();
  queue_draw();
}

int ScaleDownText::glyphShadowsBlurred() { return blurredGlyphShadows; }

void ScaleDownText::prepareGlyphShadows(std::string characters) {
  preparing_ = std::move(characters);
  schedulePreparation();
}

void ScaleDownText::schedulePreparation() {
  if (preparing_.empty() || preparation_.connected() || !get_mapped()) return;
  // After everything else: a blur takes a good part of a millisecond.
  preparation_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &ScaleDownText::prepareNextGlyphShadow),
                                             Glib::PRIORITY_LOW);
}

bool ScaleDownText::prepareNextGlyphShadow() {
  if (preparing_.empty() || !get_mapped() || !glyphShadows_ || shadows_.size() != 1) return false;
  const char* start = preparing_.c_str();
  const std::string character(start, static_cast<const char*>(g_utf8_next_char(start)));
  preparing_.erase(0, character.size());
  // The font the text is set in: a character only a fallback font has is
  // left to be blurred when shown.
  const std::vector<PlacedGlyph> inText = placedGlyphs(layout()->gobj());
  auto single = characterLayout(character);
  const std::vector<PlacedGlyph> alone = placedGlyphs(single->gobj());
  if (!inText.empty() && alone.size() == 1) glyphShadow(character, alone.front().glyph, inText.front().font);
  // A figure's glyph, for the ticks that put it in place without shaping.
  if (character.size() == 1 && g_ascii_isdigit(character.front())) figureGlyph(character.front());
  return !preparing_.empty();
}

void ScaleDownText::on_map() {
  Gtk::DrawingArea::on_map();
  schedulePreparation();
}

void ScaleDownText::forgetGlyphShadowStyle() {
  shadowKey_.clear();
  shadowStyle_.reset();
}

const std::string& ScaleDownText::shadowKey() {
  if (!shadowKey_.empty()) return shadowKey_;
  PangoFontDescription* font = pango_context_get_font_description(get_pango_context()->gobj());
  char* fontName = font ? pango_font_description_to_string(font) : nullptr;
  TextAppearance shadowOnly;
  shadowOnly.shadows = shadows_;
  shadowOnly.letterSpacing = letterSpacing_;
  shadowOnly.fontFeatures = fontFeatures_;
  shadowKey_ = std::string(fontName ? fontName : "") + "|" + shadowOnly.css() + "|" + std::to_string(get_scale_factor());
  g_free(fontName);
  return shadowKey_;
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
  auto* self = const_cast<ScaleDownText*>(this);
  ++self->shaped_;
  self->glyphShadowsFailed_ = false;
  // The glyphs and figures of another font, style or direction.
  self->glyphs_.clear();
  self->unshaped_ = false;
  self->figures_ = {};
  return layout_;
}

Glib::RefPtr<Pango::Layout> ScaleDownText::characterLayout(const std::string& character) {
  auto single = create_pango_layout(character);
  pango_layout_set_attributes(single->gobj(), pango_layout_get_attributes(layout()->gobj()));
  return single;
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
  forgetGlyphShadowStyle();
  picture_.clear();
  queue_resize();
}

void ScaleDownText::on_screen_changed(const Glib::RefPtr<Gdk::Screen>& previous) {
  Gtk::DrawingArea::on_screen_changed(previous);
  layout_.reset();
  forgetGlyphShadowStyle();
  picture_.clear();
  queue_resize();
}

void ScaleDownText::on_direction_changed(Gtk::TextDirection previous) {
  Gtk::DrawingArea::on_direction_changed(previous);
  layout_.reset();
  forgetGlyphShadowStyle();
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
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  const cairo_surface_type_t targetType = cairo_surface_get_type(target);
  if (!picture_ || pictureWidth_ != aw || pictureHeight_ != ah || pictureTarget_ != targetType) {
    picture_.clear();
    if (targetType != CAIRO_SURFACE_TYPE_IMAGE) {
      // Like the target, at its device scale.
      cairo_surface_t* similar = cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, aw, ah);
      if (cairo_surface_status(similar) == CAIRO_STATUS_SUCCESS)
        picture_ = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(similar, true));
      else
        cairo_surface_destroy(similar);
    }
    if (!picture_) {
      auto image = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, aw * deviceScale, ah * deviceScale);
      cairo_surface_set_device_scale(image->cobj(), deviceScale, deviceScale);
      picture_ = image;
    }
    pictureTarget_ = targetType;
    pictureWidth_ = aw;
    pictureHeight_ = ah;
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
    if (s != 1 || !drawWithGlyphShadows(pc, (aw - w) / 2.0, (ah - h) / 2.0)) {
      shapeShownText();
      pc->translate((aw - w * s) / 2, (ah - h * s) / 2);
      pc->scale(s, s);
      // The style context draws the CSS colour and text shadows.
      get_style_context()->render_layout(pc, 0, 0, text);
    }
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

bool ScaleDownText::drawWithGlyphShadows(const Cairo::RefPtr<Cairo::Context>& pc, double originX, double originY) {
  // One shadow of one colour adds up glyph by glyph as GTK blurs it whole;
  // shadows painted over each other would not.
  if (!glyphShadows_ || glyphShadowsFailed_ || shadows_.size() != 1) return false;
  auto text = layout();
  const std::vector<PlacedGlyph> placed = placedGlyphs(shownGlyphs());
  if (!oneGlyphPerCharacter(text_, placed)) {
    glyphShadowsFailed_ = true;
    return false;
  }
  const int deviceScale = get_scale_factor();
  double clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
  pc->get_clip_extents(clipX0, clipY0, clipX1, clipY1);
  // Each glyph's shadow at the glyph's pixel, for the glyphs whose shadow
  // reaches the clip.
  struct ShadowAt {
    GlyphShadow shadow;
    int x, y;
  };
  std::vector<ShadowAt> toAdd;
  for (const PlacedGlyph& glyph : placed) {
    // Cairo draws a glyph from the whole device pixel nearest its place, in
    // the text and in its shadow alike: one blurred shadow per character
    // serves every place it takes.
    const int pixelX = static_cast<int>(std::floor((originX + glyph.x / double(PANGO_SCALE)) * deviceScale + 0.5));
    const int pixelY = static_cast<int>(std::floor((originY + glyph.y / double(PANGO_SCALE)) * deviceScale + 0.5));
    const char* start = text_.c_str() + glyph.byte;
    const std::string character(start, static_cast<const char*>(g_utf8_next_char(start)));
    const std::optional<GlyphShadow> shadow = glyphShadow(character, glyph.glyph, glyph.font);
    if (!shadow) {
      glyphShadowsFailed_ = true;
      return false;
    }
    const double left = double(pixelX + shadow->left) / deviceScale;
    const double top = double(pixelY + shadow->top) / deviceScale;
    const double right = left + double(shadow->mask->get_width()) / deviceScale;
    const double bottom = top + double(shadow->mask->get_height()) / deviceScale;
    if (right <= clipX0 || left >= clipX1 || bottom <= clipY0 || top >= clipY1) continue;
    toAdd.push_back({*shadow, pixelX + shadow->left, pixelY + shadow->top});
  }
  // The shadows first, added up, then every glyph over them, as GTK paints
  // a shadowed text.
  const Color colour = shadows_.front().color;
  pc->save();
  pc->set_operator(Cairo::OPERATOR_ADD);
  pc->set_source_rgb(colour.redF(), colour.greenF(), colour.blueF());
  cairo_surface_t* target = cairo_get_target(pc->cobj());
  for (const ShadowAt& at : toAdd)
    cairo_mask_surface(pc->cobj(), maskLike(at.shadow.mask->cobj(), target), double(at.x) / deviceScale,
                       double(at.y) / deviceScale);
  pc->restore();
  pc->save();
  const Gdk::RGBA foreground = get_style_context()->get_color(get_style_context()->get_state());
  pc->set_source_rgba(foreground.get_red(), foreground.get_green(), foreground.get_blue(), foreground.get_alpha());
  if (unshaped_) {
    showGlyphs(pc, originX, originY);
  } else {
    pc->move_to(originX, originY);
    pango_cairo_show_layout(pc->cobj(), text->gobj());
  }
  pc->restore();
  return true;
}

std::optional<ScaleDownText::GlyphShadow> ScaleDownText::glyphShadow(const std::string& character, unsigned glyph,
                                                                     PangoFont* font) {
  // Kept for the process: a status block built anew for each connection
  // phase finds the clock's figures blurred already.
  static std::map<std::tuple<std::string, std::string, unsigned>, GlyphShadow> kept;
  const auto key = std::make_tuple(shadowKey(), character, glyph);
  if (auto found = kept.find(key); found != kept.end()) return found->second;
  // A clock needs a dozen for each look; anything past a few dozen starts again.
  if (kept.size() >= 96) kept.clear();
  // The character alone, with the text's spacing and features, drawn by a
  // style context with the text's shadow and no colour: only the shadow shows.
  if (!shadowStyle_) {
    TextAppearance shadowOnly;
    shadowOnly.color = platform::kTransparent;
    shadowOnly.shadows = shadows_;
    auto provider = Gtk::CssProvider::create();
    try {
      provider->load_from_data("* {" + shadowOnly.css() + "}");
    } catch (const Glib::Error&) {
      return std::nullopt;
    }
    shadowStyle_ = Gtk::StyleContext::create();
    shadowStyle_->set_screen(get_screen());
    shadowStyle_->set_path(get_style_context()->get_path());
    // Above the theme, as the widget's own style is.
    shadowStyle_->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  }
  auto single = characterLayout(character);
  const std::vector<PlacedGlyph> placed = placedGlyphs(single->gobj());
  // The same glyph of the same font as in the text, not a fallback the lone
  // character got.
  if (placed.size() != 1 || placed.front().glyph != glyph || placed.front().font != font) return std::nullopt;
  const int deviceScale = get_scale_factor();
  // The shadow is the glyph's ink blurred and moved: it reaches that far
  // around the ink and no further.
  PangoRectangle ink{};
  pango_layout_get_extents(single->gobj(), &ink, nullptr);
  const double margin = shadowReach_ + std::abs(shadows_.front().offsetY) + 2;
  const double x0 = (ink.x - placed.front().x) / double(PANGO_SCALE) - margin;
  const double x1 = (ink.x + ink.width - placed.front().x) / double(PANGO_SCALE) + margin;
  const double y0 = (ink.y - placed.front().y) / double(PANGO_SCALE) - margin;
  const double y1 = (ink.y + ink.height - placed.front().y) / double(PANGO_SCALE) + margin;
  GlyphShadow shadow;
  shadow.left = static_cast<int>(std::floor(x0 * deviceScale));
  shadow.top = static_cast<int>(std::floor(y0 * deviceScale));
  const int width = static_cast<int>(std::ceil(x1 * deviceScale)) + 1 - shadow.left;
  const int height = static_cast<int>(std::ceil(y1 * deviceScale)) + 1 - shadow.top;
  auto drawn = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  cairo_surface_set_device_scale(drawn->cobj(), deviceScale, deviceScale);
  {
    auto cr = Cairo::Context::create(drawn);
    const double glyphX = double(-shadow.left) / deviceScale;
    const double glyphY = double(-shadow.top) / deviceScale;
    shadowStyle_->render_layout(cr, glyphX - placed.front().x / double(PANGO_SCALE),
                                       glyphY - placed.front().y / double(PANGO_SCALE), single);
  }
  drawn->flush();
  // Kept as coverage alone: a quarter of the memory, and the colour is the shadow's.
  shadow.mask = Cairo::ImageSurface::create(Cairo::FORMAT_A8, width, height);
  const unsigned char* from = drawn->get_data();
  unsigned char* to = shadow.mask->get_data();
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      to[row * shadow.mask->get_stride() + column] =
          from[row * drawn->get_stride() + column * 4 + (G_BYTE_ORDER == G_LITTLE_ENDIAN ? 3 : 0)];
  shadow.mask->mark_dirty();
  cairo_surface_set_device_scale(shadow.mask->cobj(), deviceScale, deviceScale);
  ++blurredGlyphShadows;
  kept.emplace(key, shadow);
  return shadow;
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
  // Its glow is blurred once: the clock's second repaints the title's edge.
  auto* label = Gtk::manage(new platform::KeptPictureLabel());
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
  // A new figure every second: its shadow is better blurred before.
  timer_->prepareGlyphShadows("0123456789:");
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
    // A long language's subtitle takes a second line inside the window
    // rather than running past its edges.
    subtitle_->set_single_line_mode(false);
    subtitle_->set_line_wrap(true);
    subtitle_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    subtitle_->set_lines(2);
    subtitle_->set_max_width_chars(44);
    subtitle_->set_margin_start(24);
    subtitle_->set_margin_end(24);
    subtitleRow_->pack_start(*subtitle_, false, false);
    subtitle_->show();
  } else if (subtitle_->get_text() != *subtitle) {
    subtitle_->set_text(*subtitle);
  }
}

}  // namespace nelvo
