#pragma once
// The main screen's night sky: now and then a shower of one to three falling
// stars over the background picture. The sky animates only while someone is
// around: the host watches pointer activity anywhere over the main screen and
// puts the sky to rest after 180 s without any; it also rests while the window
// is hidden, while another page or a dialog covers the main screen, and when
// the desktop turns animations off.
//
// The falling stars are computed from the elapsed time of the current run
// alone, so the same time always paints the same stars and nothing about a
// star is kept between paints. Random numbers come from std::mt19937 (the
// 32-bit Mersenne Twister, whose output the C++ standard fixes) seeded with
// the cycle or star seed; each draw is the next output divided by 2^32.
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>

#include <cstdint>
#include <vector>

#include <glibmm/binding.h>

#include "platform/async/clock.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/frame_callbacks.h"

typedef struct _GtkEventController GtkEventController;

namespace nelvo {

// Whether the sky may move: active until 180 s pass without user activity.
class NelvoNightAtmosphereGate : public platform::ChangeNotifier {
 public:
  static constexpr platform::Millis kIdle{180'000};

  NelvoNightAtmosphereGate();
  ~NelvoNightAtmosphereGate() override;

  bool active() const { return active_; }
  // User activity: wakes the sky and starts the 180 s over.
  void poke();
  // Cancels the idle timer for good.
  void dispose();

 private:
  void _armIdle();
  bool active_ = true;
  bool disposed_ = false;
  platform::Timer idle_;
};

// Wraps the main screen's layered background and content; every press,
// motion or scroll over it pokes its gate, without taking the event from the
// content below.
class NelvoNightAtmosphereHost : public Gtk::EventBox {
 public:
  explicit NelvoNightAtmosphereHost(Gtk::Widget* child);
  ~NelvoNightAtmosphereHost() override;

  NelvoNightAtmosphereGate& gate() { return gate_; }
  // The gate of the nearest host above `context`, or null.
  static NelvoNightAtmosphereGate* maybeGateOf(Gtk::Widget& context);

 private:
  NelvoNightAtmosphereGate gate_;
  std::vector<GtkEventController*> controllers_;
};

struct NightMeteor {
  double tailX = 0, tailY = 0, headX = 0, headY = 0;
  double opacity = 0;
  bool operator==(const NightMeteor&) const = default;
};

class NelvoNightAtmosphere : public Gtk::DrawingArea {
 public:
  static constexpr double kCycleSeconds = 7.5;
  static constexpr platform::Millis kRepaintEvery{90};
  // A shower falls within the first seconds of each cycle.
  static constexpr double kShowerSeconds = 1.9;

  NelvoNightAtmosphere();
  ~NelvoNightAtmosphere() override;

  // The falling stars at `t` seconds of a run, in an area of width x height.
  static std::vector<NightMeteor> meteorsAt(double t, double width, double height);
  static void paintMeteors(const Cairo::RefPtr<Cairo::Context>& cr, double t, double width, double height);

  bool running() const { return running_; }
  std::uint64_t frameNumber() const { return frame_; }
  double elapsedSeconds() const { return elapsedUs_ / 1e6; }
  // How many stars the last paint drew (0 when it painted an empty area).
  std::size_t lastPaintedMeteors() const { return lastPainted_; }
  // Re-reads every condition of the run state (also done on every change the view follows).
  void _updateRunState();

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;
  void on_hierarchy_changed(Gtk::Widget* previous) override;

 private:
  bool shouldRun() const;
  bool _onTick(std::int64_t frameTimeUs);
  void queueMeteorAreas();
  double paintedSeconds() const { return lastRepaintUs_ / 1e6; }
  void follow();

  platform::TickCallback ticker_;  // only while a shower may be in the sky
  platform::Timer wake_;           // the next cycle's start, while the frame clock is let go
  bool running_ = false;
  std::int64_t startUs_ = -1;
  std::int64_t elapsedUs_ = 0;
  std::int64_t lastRepaintUs_ = 0;
  std::uint64_t frame_ = 0;
  std::size_t lastPainted_ = 0;
  std::vector<NightMeteor> queuedMeteors_;  // the stars the last repaint step drew
  NelvoNightAtmosphereGate* gate_ = nullptr;
  platform::ListenerHandle gateListener_, navigatorListener_, lifecycleListener_;
  sigc::connection animationsSetting_, overlayAdd_, overlayRemove_;
  platform::AliveScope alive_;
};

}  // namespace nelvo
