#include "ui/widgets/nelvo_night_atmosphere.h"

#include <gtk/gtk.h>
#include <glibmm/main.h>
#include <gtkmm/settings.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/ui/app_lifecycle.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"

namespace nelvo {

// ---- gate ---------------------------------------------------------------------

NelvoNightAtmosphereGate::NelvoNightAtmosphereGate() { _armIdle(); }

NelvoNightAtmosphereGate::~NelvoNightAtmosphereGate() { dispose(); }

void NelvoNightAtmosphereGate::dispose() {
  disposed_ = true;
  idle_.cancel();
}

void NelvoNightAtmosphereGate::poke() {
  if (disposed_) return;
  if (!active_) {
    active_ = true;
    notifyListeners();
  }
  _armIdle();
}

void NelvoNightAtmosphereGate::_armIdle() {
  idle_.cancel();
  idle_ = platform::Timer::oneShot(kIdle, [this] {
    if (!active_ || disposed_) return;
    active_ = false;
    notifyListeners();
  });
}

// ---- host ---------------------------------------------------------------------

namespace {
void pokeFrom(gpointer host) { static_cast<NelvoNightAtmosphereHost*>(host)->gate().poke(); }
void onMotion(GtkEventControllerMotion*, double, double, gpointer host) { pokeFrom(host); }
void onPressed(GtkGestureMultiPress*, int, double, double, gpointer host) { pokeFrom(host); }
void onScroll(GtkEventControllerScroll*, double, double, gpointer host) { pokeFrom(host); }
}  // namespace

NelvoNightAtmosphereHost::NelvoNightAtmosphereHost(Gtk::Widget* child) {
  set_name("nelvo_night_atmosphere_host");
  // A window of its own that every window of the content sits in: events
  // the content's windows do not take rise to it, and the capture phase
  // shows it the ones they do take.
  set_visible_window(true);
  add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
  GtkWidget* self = GTK_WIDGET(gobj());
  // Capture phase: the host sees each event on its way down to the content,
  // which still receives it.
  auto* motion = gtk_event_controller_motion_new(self);
  g_signal_connect(motion, "motion", G_CALLBACK(onMotion), this);
  auto* press = GTK_EVENT_CONTROLLER(gtk_gesture_multi_press_new(self));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
  g_signal_connect(press, "pressed", G_CALLBACK(onPressed), this);
  auto* scroll = gtk_event_controller_scroll_new(self, GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  g_signal_connect(scroll, "scroll", G_CALLBACK(onScroll), this);
  for (auto* c : {motion, press, scroll}) {
    gtk_event_controller_set_propagation_phase(c, GTK_PHASE_CAPTURE);
    controllers_.push_back(c);
  }
  if (child) add(*child);
}

NelvoNightAtmosphereHost::~NelvoNightAtmosphereHost() {
  gate_.dispose();
  for (auto* c : controllers_) {
    g_signal_handlers_disconnect_by_data(c, this);
    g_object_unref(c);
  }
}

NelvoNightAtmosphereGate* NelvoNightAtmosphereHost::maybeGateOf(Gtk::Widget& context) {
  for (Gtk::Widget* w = context.get_parent(); w; w = w->get_parent())
    if (auto* host = dynamic_cast<NelvoNightAtmosphereHost*>(w)) return &host->gate();
  return nullptr;
}

// ---- falling stars -------------------------------------------------------------

namespace {
struct SeededDraws {
  explicit SeededDraws(std::uint32_t seed) : engine(seed) {}
  double next() { return engine() / 4294967296.0; }
  std::mt19937 engine;
};
}  // namespace

std::vector<NightMeteor> NelvoNightAtmosphere::meteorsAt(double t, double width, double height) {
  std::vector<NightMeteor> out;
  if (width <= 0 || height <= 0 || t < 0) return out;
  const double phase = std::fmod(t, kCycleSeconds);
  if (phase > kShowerSeconds) return out;
  const auto cycle = static_cast<std::int64_t>(std::floor(t / kCycleSeconds));
  const auto seed = static_cast<std::uint32_t>(cycle * 7919 + 17);
  SeededDraws countDraw(seed);
  const int count = 1 + std::min(2, static_cast<int>(countDraw.next() * 3));
  for (int i = 0; i < count; ++i) {
    SeededDraws d(static_cast<std::uint32_t>(static_cast<std::uint32_t>(i) * 9973u + seed));
    const double d1 = d.next(), d2 = d.next(), d3 = d.next(), d4 = d.next(), d5 = d.next();
    const double delay = i * (0.12 + 0.1 * d1);
    const double local = phase - delay;
    if (local < 0 || local > 1.55) continue;
    const double p = local / 1.55;
    const double o = p < 0.12 ? p / 0.12 : p > 0.72 ? (1 - p) / 0.28 : 1.0;
    const double x0 = 0.12 + 0.65 * d2, y0 = 0.03 + 0.08 * d3;
    const double dx = 0.1 + 0.2 * d4, dy = 0.46 + 0.08 * d5 - y0;
    NightMeteor m;
    m.headX = (x0 + dx * p) * width;
    m.headY = (y0 + dy * p) * height;
    m.tailX = (x0 + dx * (p - 0.18)) * width;
    m.tailY = (y0 + dy * (p - 0.18)) * height;
    m.opacity = o;
    out.push_back(m);
  }
  return out;
}

void NelvoNightAtmosphere::paintMeteors(const Cairo::RefPtr<Cairo::Context>& cr, double t, double width,
                                        double height) {
  for (const auto& m : meteorsAt(t, width, height)) {
    auto gradient = Cairo::LinearGradient::create(m.tailX, m.tailY, m.headX, m.headY);
    gradient->add_color_stop_rgba(0, 1, 1, 1, 0);
    gradient->add_color_stop_rgba(1, 1, 1, 1, 0.85 * m.opacity);
    cr->set_source(gradient);
    cr->set_line_width(1.25);
    cr->set_line_cap(Cairo::LINE_CAP_ROUND);
    cr->move_to(m.tailX, m.tailY);
    cr->line_to(m.headX, m.headY);
    cr->stroke();
    cr->set_source_rgba(1, 1, 1, 0.9 * m.opacity);
    cr->arc(m.headX, m.headY, 1.4, 0, 2 * M_PI);
    cr->fill();
  }
}

// ---- the view -----------------------------------------------------------------

NelvoNightAtmosphere::NelvoNightAtmosphere() {
  set_name("nelvo_night_atmosphere");
  // It takes no input and draws into the window under it: a window of its
  // own would be one more to walk through for every repaint over the sky,
  // a clock tick included.
  set_has_window(false);
  set_hexpand(true);
  set_vexpand(true);
  set_can_focus(false);
  auto settings = Gtk::Settings::get_default();
  if (settings) {
    animationsSetting_ = settings->property_gtk_enable_animations().signal_changed().connect(
        [this] { _updateRunState(); });
  }
  lifecycleListener_ = platform::AppLifecycle::instance().resumed().addListener([this] { _updateRunState(); });
}

NelvoNightAtmosphere::~NelvoNightAtmosphere() {
  alive_.reset();
  animationsSetting_.disconnect();
  overlayAdd_.disconnect();
  overlayRemove_.disconnect();
  ticker_.remove();
  wake_.cancel();
}

void NelvoNightAtmosphere::follow() {
  gate_ = NelvoNightAtmosphereHost::maybeGateOf(*this);
  gateListener_ = gate_ ? gate_->addListener([this] { _updateRunState(); }) : platform::ListenerHandle{};
  auto* navigator = platform::Navigator::maybeOf(*this);
  navigatorListener_ =
      navigator ? navigator->changes().addListener([this] { _updateRunState(); }) : platform::ListenerHandle{};
  overlayAdd_.disconnect();
  overlayRemove_.disconnect();
  if (auto* overlay = platform::Overlay::maybeOf(*this)) {
    // A closed dialog or sheet is a child removed from the overlay; the
    // answer is read a loop turn later, once the overlay has counted it.
    auto later = [this, token = alive_.token()](Gtk::Widget*) {
      platform::post([this, token] {
        if (!token.expired()) _updateRunState();
      });
    };
    overlayAdd_ = overlay->signal_add().connect(later);
    overlayRemove_ = overlay->signal_remove().connect(later);
  }
}

void NelvoNightAtmosphere::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::DrawingArea::on_hierarchy_changed(previous);
  follow();
  _updateRunState();
}

void NelvoNightAtmosphere::on_map() {
  Gtk::DrawingArea::on_map();
  _updateRunState();
}

void NelvoNightAtmosphere::on_unmap() {
  running_ = false;
  ticker_.remove();
  wake_.cancel();
  Gtk::DrawingArea::on_unmap();
}

bool NelvoNightAtmosphere::shouldRun() const {
  // A window hidden to the tray unmaps the view: not in the foreground.
  if (!get_mapped()) return false;
  auto settings = Gtk::Settings::get_default();
  if (settings && !settings->property_gtk_enable_animations().get_value()) return false;
  if (gate_ && !gate_->active()) return false;
  auto* self = const_cast<NelvoNightAtmosphere*>(this);
  if (auto* navigator = platform::Navigator::maybeOf(*self)) {
    Gtk::Widget* page = navigator->currentPage();
    if (page && page != self && !self->is_ancestor(*page)) return false;
  }
  if (auto* overlay = platform::Overlay::maybeOf(*self)) {
    if (overlay->coversCurrentPage()) return false;
  }
  return true;
}

void NelvoNightAtmosphere::_updateRunState() {
  const bool run = shouldRun();
  if (run == running_) return;
  running_ = run;
  wake_.cancel();
  if (run) {
    startUs_ = -1;
    elapsedUs_ = 0;
    lastRepaintUs_ = 0;
    // The full repaint below draws the stars of the run's start.
    queuedMeteors_ = meteorsAt(0, get_allocated_width(), get_allocated_height());
    ticker_ = platform::TickCallback(*this, [this](std::int64_t us) { return _onTick(us); });
  } else {
    ticker_.remove();
  }
  queue_draw();
}

bool NelvoNightAtmosphere::_onTick(std::int64_t frameTimeUs) {
  // A dialog or sheet opened over the page gives no signal of its own: the
  // running sky notices it here and stops right after this frame.
  if (auto* overlay = platform::Overlay::maybeOf(*this); overlay && overlay->openModalCount() > 0) {
    Glib::signal_idle().connect_once(platform::guard(alive_.token(), [this] { _updateRunState(); }));
    return true;
  }
  if (startUs_ < 0) startUs_ = frameTimeUs;
  elapsedUs_ = frameTimeUs - startUs_;
  if (elapsedUs_ - lastRepaintUs_ >= std::chrono::duration_cast<std::chrono::microseconds>(kRepaintEvery).count()) {
    lastRepaintUs_ = elapsedUs_;
    ++frame_;
    queueMeteorAreas();
    // Between two showers nothing moves for seconds: the frame clock is let
    // go until the next cycle begins, instead of waking it sixty times a
    // second for frames that draw nothing.
    const double phase = std::fmod(paintedSeconds(), kCycleSeconds);
    const auto quiet = std::chrono::duration<double>(kCycleSeconds - phase);
    if (queuedMeteors_.empty() && phase > kShowerSeconds && quiet > 2 * kRepaintEvery) {
      ticker_.remove();
      wake_ = platform::Timer::oneShot(std::chrono::duration_cast<platform::Millis>(quiet),
                                       platform::guard(alive_.token(), [this] {
                                         if (running_ && !ticker_.active())
                                           ticker_ = platform::TickCallback(
                                               *this, [this](std::int64_t us) { return _onTick(us); });
                                       }));
      return false;
    }
  }
  return true;
}

void NelvoNightAtmosphere::queueMeteorAreas() {
  // The sky lies over the whole page: a full repaint would draw every widget
  // under it again ten times a second. Only the stars' boxes of the last
  // paint (to clear them) and of this one change.
  const double w = get_allocated_width(), h = get_allocated_height();
  std::vector<NightMeteor> now = meteorsAt(paintedSeconds(), w, h);
  auto queueAround = [this](const NightMeteor& m) {
    // The stroke's round cap and the head's disc reach under 2 px past the points.
    constexpr double kPad = 3;
    const int x0 = static_cast<int>(std::floor(std::min(m.tailX, m.headX) - kPad));
    const int y0 = static_cast<int>(std::floor(std::min(m.tailY, m.headY) - kPad));
    const int x1 = static_cast<int>(std::ceil(std::max(m.tailX, m.headX) + kPad));
    const int y1 = static_cast<int>(std::ceil(std::max(m.tailY, m.headY) + kPad));
    queue_draw_area(x0, y0, x1 - x0, y1 - y0);
  };
  for (const auto& m : queuedMeteors_) queueAround(m);
  for (const auto& m : now) queueAround(m);
  queuedMeteors_ = std::move(now);
}

bool NelvoNightAtmosphere::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  lastPainted_ = 0;
  if (!running_) return false;
  // The stars of the last repaint step: a paint some other widget asks for
  // in between draws them where the sky's own areas expect them.
  const double t = paintedSeconds();
  const double w = get_allocated_width(), h = get_allocated_height();
  lastPainted_ = meteorsAt(t, w, h).size();
  paintMeteors(cr, t, w, h);
  return false;
}

}  // namespace nelvo
