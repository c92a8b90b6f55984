#pragma once
// The edge panel's layers: the home view, the edge strip and the panel over
// it. It draws the three itself: the home view once, the part under the
// panel again blurred, so the translucent panel reads as frosted glass, and
// the panel's shadow on the home view beside it.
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

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int panelWidth_;
  std::function<double()> slideOffset_;
  Gtk::EventBox* strip_ = nullptr;
  Gtk::EventBox* panel_ = nullptr;
};

}  // namespace nelvo
