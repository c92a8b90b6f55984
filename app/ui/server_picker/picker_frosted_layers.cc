#include "ui/server_picker/picker_frosted_layers.h"

#include <cairomm/region.h>
#include <cairomm/surface.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace nelvo {

namespace {

// How much smaller the home view is drawn under the panel: scaled up again
// with a smooth filter, it is the blur behind the frosted surface.
constexpr int kPanelBlurScale = 10;

// The small picture a backdrop `w` x `h` is scaled down to, one pixel a
// cell, and a cell's size in the full-size picture.
struct BlurCells {
  int columns = 1, rows = 1;
  double width = 1, height = 1;
  // A cell's size rounded up to whole pixels.
  int wholeWidth() const { return static_cast<int>(std::ceil(width)); }
  int wholeHeight() const { return static_cast<int>(std::ceil(height)); }
};

BlurCells blurCells(int w, int h) {
  BlurCells c;
  c.columns = std::max(1, w / kPanelBlurScale);
  c.rows = std::max(1, h / kPanelBlurScale);
  c.width = static_cast<double>(w) / c.columns;
  c.height = static_cast<double>(h) / c.rows;
  return c;
}

// A rectangle of a picture, in its pixels.
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

// A picture `w` x `h`: the one kept when it has that size, with `area`
// cleared, else a new one (all clear). `area` becomes all of a new picture.
Cairo::RefPtr<Cairo::ImageSurface> clearedSurface(Cairo::RefPtr<Cairo::ImageSurface>& kept, int w, int h,
                                                  Area& area) {
  if (!kept || kept->get_width() != w || kept->get_height() != h) {
    kept = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, w, h);
    area = {0, 0, w, h};
    return kept;
  }
  auto c = Cairo::Context::create(kept);
  c->rectangle(area.x, area.y, area.width, area.height);
  c->clip();
  c->set_operator(Cairo::OPERATOR_CLEAR);
  c->paint();
  return kept;
}

// `area` grown by `margin` on every side, within a `w` x `h` picture.
Area grown(const Area& area, int margin, int w, int h) {
  const int x0 = std::clamp(area.x - margin, 0, w), y0 = std::clamp(area.y - margin, 0, h);
  const int x1 = std::clamp(area.x + area.width + margin, 0, w), y1 = std::clamp(area.y + area.height + margin, 0, h);
  return {x0, y0, x1 - x0, y1 - y0};
}

// How far, in cells of the small picture, the blur reaches: a pixel of the
// backdrop blends the two cells nearest to it along each axis, and a cell
// is the average of its own block of the full-size picture and a little
// around it. Only a frame's own rectangle grown by this much needs drawing
// again for the backdrop in that rectangle to come out as a whole redraw
// would make it.
constexpr int kBlurReachCells = 3;

// Paints `under` (the home view under the panel, drawn at full size) again
// at the panel's rectangle, blurred, with `alpha`. `fresh` is the part of
// `under` drawn for this frame (panel coordinates); only the cells of the
// small picture it feeds are scaled down again.
void paintFrostedBackdrop(const Cairo::RefPtr<Cairo::Context>& cr, const Cairo::RefPtr<Cairo::ImageSurface>& under,
                          Cairo::RefPtr<Cairo::ImageSurface>& keptSmall, int x, int y, int w, int h, double alpha,
                          const Area& fresh) {
  if (w <= 0 || h <= 0 || alpha <= 0) return;
  const BlurCells blur = blurCells(w, h);
  const int sw = blur.columns, sh = blur.rows;
  const double cellW = blur.width, cellH = blur.height;
  // The cells whose blocks lie in what was drawn afresh, less the reach
  // of the filter at its edges.
  const int reachX = blur.wholeWidth(), reachY = blur.wholeHeight();
  const bool whole = fresh.x <= 0 && fresh.y <= 0 && fresh.x + fresh.width >= w && fresh.y + fresh.height >= h;
  Area cells{0, 0, sw, sh};
  if (!whole) {
    const int x0 = static_cast<int>(std::floor((fresh.x + reachX) / cellW));
    const int y0 = static_cast<int>(std::floor((fresh.y + reachY) / cellH));
    const int x1 = static_cast<int>(std::ceil((fresh.x + fresh.width - reachX) / cellW));
    const int y1 = static_cast<int>(std::ceil((fresh.y + fresh.height - reachY) / cellH));
    cells = {std::clamp(x0, 0, sw), std::clamp(y0, 0, sh), 0, 0};
    cells.width = std::clamp(x1, 0, sw) - cells.x;
    cells.height = std::clamp(y1, 0, sh) - cells.y;
    if (fresh.x <= 0) cells.width += cells.x, cells.x = 0;
    if (fresh.y <= 0) cells.height += cells.y, cells.y = 0;
    if (fresh.x + fresh.width >= w) cells.width = sw - cells.x;
    if (fresh.y + fresh.height >= h) cells.height = sh - cells.y;
  }
  if (!cells.empty()) {
    auto small = clearedSurface(keptSmall, sw, sh, cells);
    auto sc = Cairo::Context::create(small);
    sc->rectangle(cells.x, cells.y, cells.width, cells.height);
    sc->clip();
    sc->scale(static_cast<double>(sw) / w, static_cast<double>(sh) / h);
    auto source = Cairo::SurfacePattern::create(under);
    source->set_filter(Cairo::FILTER_GOOD);
    sc->set_source(source);
    sc->paint();
  }

  cr->save();
  cr->rectangle(x, y, w, h);
  cr->clip();
  cr->translate(x, y);
  cr->scale(static_cast<double>(w) / sw, static_cast<double>(h) / sh);
  auto blurred = Cairo::SurfacePattern::create(keptSmall);
  blurred->set_filter(Cairo::FILTER_BILINEAR);
  blurred->set_extend(Cairo::EXTEND_PAD);
  cr->set_source(blurred);
  cr->paint_with_alpha(alpha);
  cr->restore();
}

// Where a watched panel window keeps the layers it reports to.
constexpr const char* kLayersKey = "nelvo-frosted-layers";

}  // namespace

PickerFrostedLayers::~PickerFrostedLayers() { unwatchPanelWindow(); }

void PickerFrostedLayers::on_unrealize() {
  // The overlay's child windows go with it; a new realize makes new ones.
  unwatchPanelWindow();
  lastPicture_ = false;
  panelPicture_.clear();
  dirty_.clear();
  hiddenDirty_.clear();
  Gtk::Overlay::on_unrealize();
}

void PickerFrostedLayers::on_size_allocate(Gtk::Allocation& allocation) {
  // The overlay shows each layer's window again whenever it lays them out,
  // which raises it: the strip's over the panel's, then the panel's over
  // the strip's, the order they had. Each raise redraws the whole window,
  // so a country added to the list would draw the whole panel again in
  // every frame the list grows. The panel's window, shown before, looks
  // the same after; what changed inside it is redrawn by its own widgets.
  allocating_ = true;
  panelWindowShown_ = watchedWindow_ && gdk_window_is_visible(watchedWindow_);
  panelWindowWidth_ = watchedWindow_ ? gdk_window_get_width(watchedWindow_) : 0;
  panelWindowHeight_ = watchedWindow_ ? gdk_window_get_height(watchedWindow_) : 0;
  Gtk::Overlay::on_size_allocate(allocation);
  allocating_ = false;
}

void PickerFrostedLayers::showInPanel(Gtk::Widget& widget) {
  if (widget.get_visible()) return;
  holdingRedraws_ = true;
  widget.show();
  holdingRedraws_ = false;
  // Its own place, once laid out, as showing it alone would redraw.
  widget.queue_draw();
}

void PickerFrostedLayers::setPanelMoving(bool moving) {
  if (moving == panelMoving_) return;
  panelMoving_ = moving;
  if (!moving && panelPicture_ && panel_ && panel_->get_visible()) {
    // The frame that ends the slide paints the panel from its picture too:
    // drawn live, all of the panel would be drawn again in that frame. The
    // picture goes once it has been painted.
    lastPicture_ = true;
    return;
  }
  lastPicture_ = false;
  // Each slide starts from a new picture; a panel at rest draws itself,
  // the picture would only hold memory.
  panelPicture_.clear();
  dirty_.clear();
  hiddenDirty_.clear();
}

void PickerFrostedLayers::setPanelOpacity(double opacity) {
  if (!panel_) return;
  settingOpacity_ = true;
  panel_->set_opacity(opacity);
  settingOpacity_ = false;
}

void PickerFrostedLayers::watchPanelWindow() {
  // The overlay gives each of its layers a window of its own, and every
  // redraw queued by a widget in the panel reaches that window's handler.
  GdkWindow* window = gtk_widget_get_parent_window(GTK_WIDGET(panel_->gobj()));
  if (window == watchedWindow_) return;
  unwatchPanelWindow();
  if (!window) return;
  watchedWindow_ = GDK_WINDOW(g_object_ref(window));
  g_object_set_data(G_OBJECT(window), kLayersKey, this);
  gdk_window_set_invalidate_handler(window, &PickerFrostedLayers::onPanelInvalidated);
}

void PickerFrostedLayers::unwatchPanelWindow() {
  if (!watchedWindow_) return;
  gdk_window_set_invalidate_handler(watchedWindow_, nullptr);
  g_object_set_data(G_OBJECT(watchedWindow_), kLayersKey, nullptr);
  g_object_unref(watchedWindow_);
  watchedWindow_ = nullptr;
}

void PickerFrostedLayers::onPanelInvalidated(GdkWindow* window, cairo_region_t* region) {
  auto* self = static_cast<PickerFrostedLayers*>(g_object_get_data(G_OBJECT(window), kLayersKey));
  if (!self) return;
  const cairo_rectangle_int_t none{0, 0, 0, 0};
  if (self->holdingRedraws_) {
    cairo_region_intersect_rectangle(region, &none);
    return;
  }
  const int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  if (self->allocating_ && self->panelWindowShown_ && width == self->panelWindowWidth_ &&
      height == self->panelWindowHeight_) {
    // The raise of a window that showed before, at the size it had: the whole of it.
    const cairo_rectangle_int_t whole{0, 0, width, height};
    if (cairo_region_contains_rectangle(region, &whole) == CAIRO_REGION_OVERLAP_IN) {
      cairo_region_intersect_rectangle(region, &none);
      return;
    }
  }
  int heldX = 0, heldY = 0;
  if (self->heldWidget_ && self->heldWidget_->translate_coordinates(*self->panel_, 0, 0, heldX, heldY)) {
    // The panel's window starts where the panel does.
    const Gtk::Allocation panelBox = self->panel_->get_allocation();
    const cairo_rectangle_int_t held{heldX + panelBox.get_x(), heldY + panelBox.get_y(),
                                     self->heldWidget_->get_allocated_width(),
                                     self->heldWidget_->get_allocated_height()};
    if (cairo_region_contains_rectangle(region, &held) == CAIRO_REGION_OVERLAP_IN) {
      cairo_region_intersect_rectangle(region, &none);
      return;
    }
  }
  if (!(self->panelMoving_ || self->lastPicture_) || self->settingOpacity_ || self->movingWindow_) return;
  // In the window's coordinates, which the panel's allocation shares.
  if (!self->dirty_) self->dirty_ = Cairo::Region::create();
  self->dirty_->do_union(Cairo::RefPtr<Cairo::Region>(new Cairo::Region(cairo_region_reference(region), true)));
  // A redraw queued in a window inside the panel (its list's) comes here
  // cut to what shows in the layers: the part of the panel still beyond
  // their right edge is drawn again once it comes in.
  const Cairo::RectangleInt hidden = self->hiddenPart();
  if (hidden.width > 0) {
    if (!self->hiddenDirty_) self->hiddenDirty_ = Cairo::Region::create();
    self->hiddenDirty_->do_union(hidden);
  }
}

Cairo::RectangleInt PickerFrostedLayers::hiddenPart() const {
  // All of it beyond the layers' right edge, in the panel window's coordinates.
  constexpr int kFar = 1 << 20;
  int panelX = 0, panelY = 0;
  if (!panel_->translate_coordinates(const_cast<PickerFrostedLayers&>(*this), 0, 0, panelX, panelY))
    return {-kFar, -kFar, 2 * kFar, 2 * kFar};
  const int edge = panel_->get_allocation().get_x() + get_allocated_width() - panelX;
  return {edge, -kFar, kFar, 2 * kFar};
}

bool PickerFrostedLayers::paintPanelPicture(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::Widget* content = panel_->get_child();
  if (!content || !panel_->get_mapped() || !content->get_visible()) return false;
  int panelX = 0, panelY = 0;
  if (!panel_->translate_coordinates(*this, 0, 0, panelX, panelY)) return false;
  // The picture covers what the panel's content draws: its clip.
  const Gtk::Allocation panelBox = panel_->get_allocation();
  const Gtk::Allocation clip = content->get_clip();
  const int width = clip.get_width(), height = clip.get_height();
  if (width <= 0 || height <= 0) return false;
  watchPanelWindow();
  if (!watchedWindow_) return false;
  const bool whole = !panelPicture_ || width != pictureWidth_ || height != pictureHeight_ ||
                     clip.get_x() != pictureX_ || clip.get_y() != pictureY_;
  if (hiddenDirty_ && !whole) {
    // What has come in since from beyond the edge.
    auto shown = Cairo::Region::create(Cairo::RectangleInt{-(1 << 20), -(1 << 20), 2 << 20, 2 << 20});
    shown->subtract(hiddenPart());
    auto comeIn = hiddenDirty_->copy();
    comeIn->intersect(shown);
    if (!comeIn->empty()) {
      if (!dirty_) dirty_ = Cairo::Region::create();
      dirty_->do_union(comeIn);
      hiddenDirty_->subtract(comeIn);
    }
  }
  if (whole || (dirty_ && !dirty_->empty())) {
    if (!panelPicture_ || width != pictureWidth_ || height != pictureHeight_) {
      // A surface like the window's (on X11 a pixmap of the server), so
      // each frame only copies it.
      panelPicture_ = Cairo::Surface::create(cr->get_target(), Cairo::CONTENT_COLOR_ALPHA, width, height);
      pictureWidth_ = width;
      pictureHeight_ = height;
    }
    pictureX_ = clip.get_x();
    pictureY_ = clip.get_y();
    auto pictureCr = Cairo::Context::create(panelPicture_);
    pictureCr->translate(-clip.get_x(), -clip.get_y());
    if (!whole) {
      // Only what was redrawn inside the panel is drawn again, as GTK
      // repaints a window: a lit row or the fading scroll bar does not
      // cost a picture of the whole panel.
      for (int i = 0, n = dirty_->get_num_rectangles(); i < n; ++i) {
        const Cairo::RectangleInt r = dirty_->get_rectangle(i);
        pictureCr->rectangle(r.x, r.y, r.width, r.height);
      }
      pictureCr->clip();
    }
    pictureCr->save();
    pictureCr->set_operator(Cairo::OPERATOR_CLEAR);
    pictureCr->paint();
    pictureCr->restore();
    // The content, not the panel: the panel's opacity is applied when the
    // picture is painted, as GTK applies it to the panel drawn live.
    const Gtk::Allocation contentBox = content->get_allocation();
    pictureCr->translate(contentBox.get_x(), contentBox.get_y());
    gtk_widget_draw(content->gobj(), pictureCr->cobj());
    dirty_.clear();
    if (whole) hiddenDirty_.clear();
    if (whole) ++panelPictures_;
    else ++panelRepairs_;
  }
  cr->save();
  cr->set_source(panelPicture_, panelX + clip.get_x() - panelBox.get_x(), panelY + clip.get_y() - panelBox.get_y());
  cr->paint_with_alpha(panel_->get_opacity());
  cr->restore();
  return true;
}

void PickerFrostedLayers::movePanel() {
  GdkWindow* window = panel_ && panel_->get_realized() && panel_->get_visible()
                          ? gtk_widget_get_parent_window(GTK_WIDGET(panel_->gobj()))
                          : nullptr;
  const int w = get_allocated_width();
  int panelX = 0, panelY = 0;
  if (!window || w <= 1 || !panel_->translate_coordinates(*this, 0, 0, panelX, panelY)) {
    queue_resize_no_redraw();
    return;
  }
  // The panel's window is moved by as much as the panel moves: a new
  // allocation of the layers would move it too, but lays out all of them
  // first in every frame of the slide. The overlay puts the window at the
  // same place when it next lays them out.
  const int x = w - panelWidth_ + static_cast<int>(std::lround(slideOffset_() * panelWidth_));
  if (x == panelX) return;
  int windowX = 0, windowY = 0;
  gdk_window_get_position(window, &windowX, &windowY);
  // The move redraws the panel at its old and new place; what it shows
  // has not changed, so its picture stays.
  movingWindow_ = true;
  gdk_window_move(window, windowX + x - panelX, windowY);
  movingWindow_ = false;
}

void PickerFrostedLayers::queueSlideDraw() {
  const int w = get_allocated_width(), h = get_allocated_height();
  if (w <= 1 || h <= 1) {
    queue_draw();
    return;
  }
  const double panelX = w - panelWidth_ + slideOffset_() * panelWidth_;
  const int x = static_cast<int>(std::floor(panelX)) - kShadowWidth - 1;
  const int from = std::clamp(lastBandX_ >= 0 ? std::min(x, lastBandX_) : x, 0, w);
  lastBandX_ = std::max(x, 0);
  queue_draw_area(from, 0, w - from, h);
}

bool PickerFrostedLayers::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!panel_ || !strip_) return Gtk::Overlay::on_draw(cr);
  Gtk::Widget* home = get_child();
  int panelX = 0, panelY = 0;
  const bool placed = panel_->get_visible() && panel_->translate_coordinates(*this, 0, 0, panelX, panelY);
  // The first frame of the slide has the panel still wholly beyond the
  // right edge: it shows nothing of it, and the frame lays the panel out.
  // Its picture is taken in the next frame, so that one frame does not
  // both lay out and draw all of the panel.
  const bool beyond = placed && panelMoving_ && panelX >= get_allocated_width();
  const bool frosted = home && placed && !beyond && panel_->get_opacity() > 0;
  if (frosted) {
    // GTK 3 has no backdrop filter: the home view is painted as it is, and
    // its part under the panel drawn again into a picture of the client's
    // own and painted blurred, so the translucent surface above it reads as
    // frosted glass. (A group of the window's kind would be read back from
    // the display server to be scaled, in every frame of the slide.)
    propagate_draw(*home, cr);
    const int w = panel_->get_allocated_width(), h = panel_->get_allocated_height();
    if (w > 0 && h > 0) {
      // Most frames with the panel open repaint a small part of it (a
      // row's light, a second of the clock): the home view under it is drawn
      // again and blurred there only, with the margin the blur reaches from,
      // and the pictures keep the rest from the frames before.
      double clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;
      cr->get_clip_extents(clipLeft, clipTop, clipRight, clipBottom);
      const BlurCells blur = blurCells(w, h);
      const int x0 = static_cast<int>(std::floor(clipLeft)) - panelX, y0 = static_cast<int>(std::floor(clipTop)) - panelY;
      const Area repainted{x0, y0, static_cast<int>(std::ceil(clipRight)) - panelX - x0,
                           static_cast<int>(std::ceil(clipBottom)) - panelY - y0};
      Area fresh = grown(repainted, kBlurReachCells * std::max(blur.wholeWidth(), blur.wholeHeight()), w, h);
      if (!under_ || panelX != underX_ || panelY != underY_) fresh = {0, 0, w, h};
      underX_ = panelX;
      underY_ = panelY;
      if (!fresh.empty()) {
        auto under = clearedSurface(under_, w, h, fresh);
        auto uc = Cairo::Context::create(under);
        uc->rectangle(fresh.x, fresh.y, fresh.width, fresh.height);
        uc->clip();
        uc->translate(-panelX, -panelY);
        propagate_draw(*home, uc);
        under->flush();
        paintFrostedBackdrop(cr, under, small_, panelX, panelY, w, h, panel_->get_opacity(), fresh);
      }
    }
  } else if (home) {
    propagate_draw(*home, cr);
  }
  if (!frosted && !beyond) {
    // A closed panel keeps no pictures.
    under_.clear();
    small_.clear();
  }
  if (panel_->get_visible()) {
    // The panel's shadow falls on the home view beside it.
    const double x = get_allocated_width() - panelWidth_ + slideOffset_() * panelWidth_;
    const double alpha = 0.35 * panel_->get_opacity();
    auto gradient = Cairo::LinearGradient::create(x - kShadowWidth, 0, x, 0);
    gradient->add_color_stop_rgba(0, 0, 0, 0, 0);
    gradient->add_color_stop_rgba(1, 0, 0, 0, alpha);
    cr->rectangle(x - kShadowWidth, 0, kShadowWidth, get_allocated_height());
    cr->set_source(gradient);
    cr->fill();
  }
  propagate_draw(*strip_, cr);
  if (beyond) return true;
  const bool pictured = (panelMoving_ || lastPicture_) && panel_->get_visible() && paintPanelPicture(cr);
  if (lastPicture_) {
    // A panel at rest draws itself; the picture would only hold memory.
    lastPicture_ = false;
    panelPicture_.clear();
    dirty_.clear();
    hiddenDirty_.clear();
  }
  if (pictured) return true;
  propagate_draw(*panel_, cr);
  return true;
}

}  // namespace nelvo
