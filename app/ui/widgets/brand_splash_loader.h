#pragma once
// The full-window page shown while the application decides its first screen:
// the splash mark centred on brand blue with a spinner below it.
#include <gtkmm/drawingarea.h>
#include <gtkmm/overlay.h>

#include "platform/ui/frame_callbacks.h"
#include "platform/ui/images.h"

namespace nelvo {

// A faint white ring with a white arc running round it for as long as it is shown.
class BrandSplashSpinner : public Gtk::DrawingArea {
 public:
  static constexpr int kSize = 40;
  BrandSplashSpinner();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  platform::TickCallback tick_;
  std::int64_t startUs_ = -1;
  double seconds_ = 0;
};

class BrandSplashLoader : public Gtk::Overlay {
 public:
  static constexpr const char* kMarkAsset = "assets/branding/nelvo_splash_mark_244.png";
  static constexpr double kMarkShare = 0.58;
  static constexpr double kMarkMinWidth = 220;
  static constexpr double kMarkMaxWidth = 340;
  static constexpr int kSpinnerGap = 32;
  // Height over width of the mark's drawing (a square).
  static constexpr double kMarkAspect = 1.0;

  BrandSplashLoader();

  // The width the mark is drawn at in a window `windowWidth` pixels wide:
  // 58 % of it, kept between 220 and 340.
  static double markWidthFor(double windowWidth);

  platform::ImageView& mark() { return *mark_; }
  BrandSplashSpinner& spinner() { return *spinner_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool placeChild(Gtk::Widget* child, Gdk::Rectangle& allocation);

  Gtk::DrawingArea background_;
  platform::ImageView* mark_;
  BrandSplashSpinner* spinner_;
};

}  // namespace nelvo
