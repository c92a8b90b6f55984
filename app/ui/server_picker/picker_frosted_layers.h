#pragma once
// The edge panel's layers: the home view, the edge strip and the panel over
// it. It draws the three itself: the home view once, the part under the
// panel again blurred, so the translucent panel reads as frosted glass, and
// the panel's shadow on the home view beside it.
#include <cairomm/surface.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/overlay.h>

#include <functional>

namespace nelvo {

class PickerFrostedLayers : public Gtk::Overlay {
 public:
  // `slideOffset` is the panel's offset to the right, as a share of `panelWidth`.
  PickerFrostedLayers(int panelWidth, std::function<double()> slideOffset)
      : panelWidth_(panelWidth), slideOffset_(std::move(slideOffset)) {}
  void setLayers(Gtk::EventBox* strip, Gtk::EventBox* panel) { strip_ = strip, panel_ = panel; }
  // Redraws what a frame of the panel's slide or fade changes: the band
  // from the panel's shadow to the right edge, where it was and where it is
  // now. The rest of the home view is not painted again.
  void queueSlideDraw();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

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
};

}  // namespace nelvo
