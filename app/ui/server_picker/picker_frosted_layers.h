#pragma once
// The edge panel's layers: the home view, the edge strip and the panel over
// it. It draws the three itself: the home view once, the part under the
// panel again blurred, so the translucent panel reads as frosted glass, and
// the panel's shadow on the home view beside it.
#include <cairomm/region.h>
#include <cairomm/surface.h>
#include <gdk/gdk.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>

#include <functional>

namespace nelvo {

class PickerFrostedLayers : public Gtk::Overlay {
 public:
  // `slideOffset` is the panel's offset to the right, as a share of `panelWidth`.
  PickerFrostedLayers(int panelWidth, std::function<double()> slideOffset)
      : panelWidth_(panelWidth), slideOffset_(std::move(slideOffset)) {}
  ~PickerFrostedLayers() override;
  void setLayers(Gtk::EventBox* strip, Gtk::EventBox* panel) { strip_ = strip, panel_ = panel; }
  // Redraws what a frame of the panel's slide or fade changes: the band
  // from the panel's shadow to the right edge, where it was and where it is
  // now. The rest of the home view is not painted again.
  void queueSlideDraw();
  // Moves the panel to its place for the slide offset now.
  void movePanel();
  // While the panel slides or fades, every frame repaints all of it although
  // only its place and opacity change: it is drawn once into a picture and
  // the picture painted at its place. Whatever in the panel draws anew (a
  // country shown, a row lit) is drawn into the picture on the next frame.
  void setPanelMoving(bool moving);
  // Shows a widget inside the panel. GTK redraws all of the widget's parent
  // for it; a country shown at the end of a long list would draw the whole
  // list again. Only the widget's own place is redrawn: what it moves is
  // redrawn by the widgets it moves.
  void showInPanel(Gtk::Widget& widget);
  // While set, a redraw queued inside the panel that covers all of
  // `widget` is dropped: the one setting it knows that the widget looks the
  // same after (its parts redraw what they change themselves). Null ends it.
  void holdWholeRedrawOf(Gtk::Widget* widget) { heldWidget_ = widget; }
  // The panel's opacity, set without taking a new picture.
  void setPanelOpacity(double opacity);
  // Pictures of the whole panel taken so far, and parts of one drawn again.
  int panelPictures() const { return panelPictures_; }
  int panelRepairs() const { return panelRepairs_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_unrealize() override;

 private:
  // The width of the shadow the panel casts on the home view.
  static constexpr int kShadowWidth = 16;
  int panelWidth_;
  std::function<double()> slideOffset_;
  Gtk::EventBox* strip_ = nullptr;
  Gtk::EventBox* panel_ = nullptr;
  // The left edge of the band redrawn last (negative: none yet).
  int lastBandX_ = -1;
  // The pictures the backdrop is drawn into, kept while the panel shows:
  // fresh ones in every frame of the slide would each fault a megabyte of
  // memory in.
  Cairo::RefPtr<Cairo::ImageSurface> under_;
  Cairo::RefPtr<Cairo::ImageSurface> small_;
  // Where the panel stood when they were drawn: a frame that repaints part
  // of the panel draws them again there only, and the rest must still be
  // what lies under the panel.
  int underX_ = 0, underY_ = 0;

  // Paints the panel from its picture, taking one when it has none that
  // shows the panel as it is; false when the panel is drawn live instead.
  bool paintPanelPicture(const Cairo::RefPtr<Cairo::Context>& cr);
  // Learns of every redraw queued inside the panel's window.
  void watchPanelWindow();
  void unwatchPanelWindow();
  static void onPanelInvalidated(GdkWindow* window, cairo_region_t* region);

  bool panelMoving_ = false;
  // The slide has ended and its last frame is still to be painted.
  bool lastPicture_ = false;
  Cairo::RefPtr<Cairo::Surface> panelPicture_;
  int pictureX_ = 0, pictureY_ = 0, pictureWidth_ = 0, pictureHeight_ = 0;
  // What was redrawn inside the panel since the picture was last drawn.
  Cairo::RefPtr<Cairo::Region> dirty_;
  // Redrawn while beyond the layers' right edge, to be drawn once it shows.
  Cairo::RefPtr<Cairo::Region> hiddenDirty_;
  // The part of the panel beyond the layers' right edge now.
  Cairo::RectangleInt hiddenPart() const;
  // While the panel's opacity is set: its redraw leaves the picture fresh.
  bool settingOpacity_ = false;
  // While the panel's window is moved: its redraw leaves the picture fresh.
  bool movingWindow_ = false;
  // While the layers lay out their children, and whether the panel's
  // window showed before: see on_size_allocate.
  bool allocating_ = false;
  bool panelWindowShown_ = false;
  int panelWindowWidth_ = 0, panelWindowHeight_ = 0;
  // While showInPanel shows a widget: every redraw in the panel is dropped.
  bool holdingRedraws_ = false;
  Gtk::Widget* heldWidget_ = nullptr;
  GdkWindow* watchedWindow_ = nullptr;
  int panelPictures_ = 0;
  int panelRepairs_ = 0;
};

}  // namespace nelvo
