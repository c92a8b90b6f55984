#include "ui/widgets/nelvo_speech_bubble.h"

#include <gtkmm/container.h>

#include <algorithm>
#include <cmath>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {
double lerp(double a, double b, double t) { return a + (b - a) * t; }
double curve(platform::Curve c, double t) { return platform::transformCurve(c, std::clamp(t, 0.0, 1.0)); }

// The bubble itself, drawn on a 320 x 100 grid stretched over the whole
// widget (so its rim and corners stretch with it): a dark rounded body with
// a top-to-bottom gradient, a light rim, a small tail at the lower left
// pointing towards the eye, and a faint highlight line along the top. Drawn
// by hand rather than from a vector file, so that the main screen needs no
// vector-drawing library.
void paintBubbleBody(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  cr->save();
  cr->scale(w / 320.0, h / 100.0);
  cr->move_to(34, 4);
  cr->line_to(300, 4);
  cr->curve_to(310, 4, 316, 10, 316, 20);
  cr->line_to(316, 74);
  cr->curve_to(316, 84, 310, 90, 300, 90);
  cr->line_to(62, 90);
  cr->line_to(34, 98);
  cr->line_to(42, 90);
  cr->line_to(26, 90);
  cr->curve_to(16, 90, 10, 84, 10, 74);
  cr->line_to(10, 20);
  cr->curve_to(10, 10, 16, 4, 26, 4);
  cr->close_path();
  // The gradient spans the body's own height, tail tip included.
  auto body = Cairo::LinearGradient::create(0, 4, 0, 98);
  body->add_color_stop_rgb(0, 0x1d / 255.0, 0x3f / 255.0, 0x8f / 255.0);
  body->add_color_stop_rgb(1, 0x0d / 255.0, 0x24 / 255.0, 0x60 / 255.0);
  cr->set_source(body);
  cr->fill_preserve();
  cr->set_source_rgba(0x8f / 255.0, 0xb4 / 255.0, 1.0, 0.7);
  cr->set_line_width(2);
  cr->set_line_join(Cairo::LINE_JOIN_ROUND);
  cr->stroke();
  cr->move_to(28, 10);
  cr->line_to(296, 10);
  cr->set_source_rgba(1, 1, 1, 0.18);
  cr->set_line_cap(Cairo::LINE_CAP_ROUND);
  cr->stroke();
  cr->restore();
}
}  // namespace

NelvoSpeechBubble::NelvoSpeechBubble(std::string text) : text_(text::trim(text)) {
  set_name("nelvo_speech_bubble");
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::TOUCH_MASK | Gdk::LEAVE_NOTIFY_MASK);
  press_ = std::make_unique<platform::AnimationController>(*this, kPressTransition);
  fade_ = std::make_unique<platform::AnimationController>(*this, kTextFade);
  fade_->setValue(1.0);
  pressListener_ = press_->addListener([this] { queue_draw(); });
  fadeListener_ = fade_->addListener([this] { queue_draw(); });
  signal_touch_event().connect(sigc::mem_fun(*this, &NelvoSpeechBubble::onTouch), false);
  // Losing the pointer's grab (the window lost it) cancels the press.
  signal_grab_broken_event().connect(
      [this](GdkEventGrabBroken*) {
        cancel();
        return false;
      },
      false);
  // A held pointer that leaves the window counts as cancelled.
  signal_leave_notify_event().connect(
      [this](GdkEventCrossing* event) {
        if (!tracked_) return false;
        auto* top = get_toplevel();
        auto window = top ? top->get_window() : Glib::RefPtr<Gdk::Window>();
        if (!window) return false;
        int ox = 0, oy = 0;
        window->get_origin(ox, oy);
        const double x = event->x_root - ox, y = event->y_root - oy;
        if (x < 0 || y < 0 || x >= window->get_width() || y >= window->get_height()) cancel();
        return false;
      },
      false);
  // The picture is decoration: only the text is announced.
  if (auto atk = get_accessible()) atk->set_name(text_);
}

NelvoSpeechBubble::~NelvoSpeechBubble() = default;

void NelvoSpeechBubble::setText(const std::string& raw) {
  std::string next = text::trim(raw);
  if (next == text_) return;
  previousText_ = text_;
  text_ = std::move(next);
  fade_->forward(0.0);
  if (auto atk = get_accessible()) atk->set_name(text_);
  queue_draw();
}

double NelvoSpeechBubble::pictureOpacity() const { return lerp(0.34, 0.94, curve(platform::Curve::kEaseOutCubic, pressAmount())); }
double NelvoSpeechBubble::textOpacity() const { return lerp(0.42, 0.96, curve(platform::Curve::kEaseOutCubic, pressAmount())); }
double NelvoSpeechBubble::scale() const { return lerp(1.0, 1.04, curve(platform::Curve::kEaseOutCubic, pressAmount())); }

Gtk::SizeRequestMode NelvoSpeechBubble::get_request_mode_vfunc() const { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void NelvoSpeechBubble::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = 96;
  natural = 224;
}

void NelvoSpeechBubble::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = static_cast<int>(std::lround(width / kAspect));
}

Glib::RefPtr<Pango::Layout> NelvoSpeechBubble::makeLayout(const std::string& text, double width,
                                                          double height) const {
  // The widget's font or screen changing gives its text context a new serial.
  const unsigned serial = pango_context_get_serial(const_cast<NelvoSpeechBubble*>(this)->get_pango_context()->gobj());
  const double press = pressAmount();
  for (const LaidOut& kept : laidOut_)
    if (kept.layout && kept.text == text && kept.width == width && kept.height == height && kept.press == press &&
        kept.contextSerial == serial)
      return kept.layout;
  LaidOut& slot = laidOut_[nextLaidOut_];
  nextLaidOut_ = (nextLaidOut_ + 1) % 2;
  slot = LaidOut{text, width, height, press, serial, buildLayout(text, width, height)};
  return slot.layout;
}

Glib::RefPtr<Pango::Layout> NelvoSpeechBubble::buildLayout(const std::string& text, double width,
                                                           double height) const {
  auto layout = const_cast<NelvoSpeechBubble*>(this)->create_pango_layout("");
  // set_text: the joke is plain text, whatever angle brackets it holds.
  layout->set_text(text);
  Pango::FontDescription font = layout->get_context()->get_font_description();
  font.set_weight(Pango::WEIGHT_SEMIBOLD);
  font.set_absolute_size(std::clamp(height * 0.17, 9.0, 15.0) * (1.0 + 0.05 * pressAmount()) * PANGO_SCALE);
  layout->set_font_description(font);
  layout->set_width(static_cast<int>(std::max(width, 1.0) * PANGO_SCALE));
  layout->set_wrap(Pango::WRAP_WORD_CHAR);
  layout->set_ellipsize(Pango::ELLIPSIZE_END);
  layout->set_height(-4);  // at most four lines
  // ... and no more than the text box (the bubble less its 18 % top and 16 %
  // bottom margins) holds: the last line shown ends in an ellipsis rather
  // than running out of the bubble.
  const int boxHeight = static_cast<int>(height * (1.0 - 0.18 - 0.16) * PANGO_SCALE);
  int layoutWidth = 0, layoutHeight = 0;
  layout->get_size(layoutWidth, layoutHeight);
  if (layoutHeight > boxHeight) layout->set_height(std::max(boxHeight, 1));
  layout->set_alignment(Pango::ALIGN_CENTER);
  return layout;
}

std::string NelvoSpeechBubble::layoutText() const {
  return makeLayout(text_, std::max(get_allocated_width() * 0.82, 1.0), get_allocated_height())->get_text();
}

int NelvoSpeechBubble::layoutLineCount() const {
  return makeLayout(text_, std::max(get_allocated_width() * 0.82, 1.0), get_allocated_height())->get_line_count();
}

bool NelvoSpeechBubble::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width(), h = get_allocated_height();
  if (w <= 0 || h <= 0) return false;
  const double s = scale();
  // Scaled around the centre, and fitted so that the grown bubble stays inside.
  cr->save();
  cr->translate(w / 2, h / 2);
  cr->scale(s / 1.04, s / 1.04);
  cr->translate(-w / 2, -h / 2);

  cr->push_group();
  paintBubbleBody(cr, w, h);
  cr->pop_group_to_source();
  cr->paint_with_alpha(pictureOpacity());

  // Inner margins: 12 % left, 6 % right, 18 % top, 16 % bottom.
  const double left = 0.12 * w, right = 0.06 * w, top = 0.18 * h, bottom = 0.16 * h;
  const double boxW = w - left - right, boxH = h - top - bottom;
  const double pressed = curve(platform::Curve::kEaseOutCubic, pressAmount());
  auto drawText = [&](const std::string& text, double opacity) {
    if (text.empty() || opacity <= 0.001) return;
    auto layout = makeLayout(text, boxW, h);
    int lw = 0, lh = 0;
    layout->get_pixel_size(lw, lh);
    const double x = left, y = top + std::max(0.0, (boxH - lh) / 2);
    // Shadow: faint at rest, stronger when pressed.
    cr->set_source_rgba(0, 0, 0, lerp(0.25, 0.55, pressed) * opacity);
    cr->move_to(x, y + lerp(0.5, 1.0, pressed));
    layout->show_in_cairo_context(cr);
    cr->set_source_rgba(1, 1, 1, textOpacity() * opacity);
    cr->move_to(x, y);
    layout->show_in_cairo_context(cr);
  };
  const double f = fade_->value();
  if (f < 1.0) drawText(previousText_, 1.0 - curve(platform::Curve::kEaseInCubic, f));
  drawText(text_, f < 1.0 ? curve(platform::Curve::kEaseOutCubic, f) : 1.0);
  cr->restore();
  return true;
}

void NelvoSpeechBubble::showPressedLook() {
  pressed_ = true;
  press_->setValue(1.0);
  queue_draw();
}

void NelvoSpeechBubble::down(Pointer p) {
  if (tracked_) return;  // another pointer already holds the bubble
  tracked_ = p;
  pressed_ = true;
  press_->forward();
}

void NelvoSpeechBubble::up(Pointer p) {
  if (!tracked_ || !(*tracked_ == p)) return;
  cancel();
}

void NelvoSpeechBubble::cancel() {
  tracked_.reset();
  if (!pressed_) return;
  pressed_ = false;
  press_->reverse();
}

bool NelvoSpeechBubble::on_button_press_event(GdkEventButton* event) {
  if (event->type != GDK_BUTTON_PRESS) return true;
  down({gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event)), event->button, nullptr});
  return true;
}

bool NelvoSpeechBubble::on_button_release_event(GdkEventButton* event) {
  up({gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event)), event->button, nullptr});
  return true;
}

bool NelvoSpeechBubble::onTouch(GdkEventTouch* event) {
  Pointer p{gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(event)), 0, event->sequence};
  if (event->type == GDK_TOUCH_BEGIN) down(p);
  else if (event->type == GDK_TOUCH_END) up(p);
  else if (event->type == GDK_TOUCH_CANCEL && tracked_ && *tracked_ == p) cancel();
  return true;
}

void NelvoSpeechBubble::on_unmap() {
  cancel();
  Gtk::DrawingArea::on_unmap();
}

}  // namespace nelvo
