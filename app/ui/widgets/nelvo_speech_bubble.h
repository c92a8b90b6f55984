#pragma once
// The mascot's speech bubble: a drawn bubble (aspect 3.2 to 1) with
// up to four centred lines of text. At rest it is faint and the text barely
// readable; while a pointer is held on it, it comes to full strength and
// grows a little. A new text cross-fades over the old one. The text is shown
// as it stands, never read as markup.
#include <gtkmm/drawingarea.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/animation_controller.h"

namespace nelvo {

class NelvoSpeechBubble : public Gtk::DrawingArea {
 public:
  static constexpr double kAspect = 3.2;
  static constexpr platform::Millis kPressTransition{180};
  static constexpr platform::Millis kTextFade{280};

  explicit NelvoSpeechBubble(std::string text = {});
  ~NelvoSpeechBubble() override;

  void setText(const std::string& text);
  // The text shown (trimmed).
  const std::string& text() const { return text_; }
  // True while a new text cross-fades over the old one.
  bool fading() const { return fade_->isAnimating(); }
  bool pressed() const { return pressed_; }
  // Shows the pressed look at once, as if a pointer were held (pictures).
  void showPressedLook();
  // 0 at rest .. 1 pressed, along the 180 ms transition.
  double pressAmount() const { return press_->value(); }
  double pictureOpacity() const;
  double textOpacity() const;
  double scale() const;
  // The layout's text as drawn, for checks (one paragraph, no markup).
  std::string layoutText() const;
  int layoutLineCount() const;

 protected:
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  void on_unmap() override;

 private:
  struct Pointer {
    GdkDevice* device = nullptr;
    unsigned button = 0;
    GdkEventSequence* sequence = nullptr;
    bool operator==(const Pointer&) const = default;
  };
  void down(Pointer p);
  void up(Pointer p);
  void cancel();
  bool onTouch(GdkEventTouch* event);
  Glib::RefPtr<Pango::Layout> makeLayout(const std::string& text, double width, double height) const;
  Glib::RefPtr<Pango::Layout> buildLayout(const std::string& text, double width, double height) const;

  // The texts laid out last (the joke and, while it fades, the one before),
  // so that a repaint that changes neither text, size nor press shapes no text.
  struct LaidOut {
    std::string text;
    double width = 0, height = 0, press = 0;
    unsigned contextSerial = 0;
    Glib::RefPtr<Pango::Layout> layout;
  };
  mutable LaidOut laidOut_[2];
  mutable int nextLaidOut_ = 0;

  std::string text_;
  std::string previousText_;
  bool pressed_ = false;
  std::optional<Pointer> tracked_;
  std::unique_ptr<platform::AnimationController> press_;
  std::unique_ptr<platform::AnimationController> fade_;
  platform::ListenerHandle pressListener_, fadeListener_;
};

}  // namespace nelvo
