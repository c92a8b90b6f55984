#pragma once
// The mascot's eye, the face of the connect control: one cartoon eye drawn
// with Cairo whose colour and glow tell the connection phase. While a
// connection is being made it blinks every 1.55 s and flicks its iris about
// in short jumps with pauses between them; otherwise it stares ahead.
//
// The two glow discs are blurred once per pixel size into alpha masks and
// kept, so a blink or jump frame only composites: tinting and fading a mask
// needs no new blur, whatever colour or glow strength the frame has.
#include <gtkmm/drawingarea.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <cairomm/surface.h>

#include "platform/async/clock.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/animation_controller.h"
#include "platform/ui/color.h"

namespace nelvo {

enum class NelvoEyePhase { idle, connecting, connected, error };

struct EyePoint {
  double x = 0;
  double y = 0;
  bool operator==(const EyePoint&) const = default;
};

// A uniform real number in [0, 1).
using UnitRandomSource = std::function<double()>;

// The five values one frame of the eye is painted from.
struct EyeFrame {
  platform::Color accent{0xFFE19213u};
  double blink = 0;  // 0 open .. 1 shut
  double glow = 0;   // 0 .. 1
  EyePoint look;     // in the unit disc
  double lookRange = 0;
  bool operator==(const EyeFrame&) const = default;
};

// Where the parts of the eye lie for a frame in an area of the given size.
struct EyeGeometry {
  double cx = 0, cy = 0;
  double radius = 0;    // R: half the shorter side
  double white = 0;     // W
  double opening = 0;   // G: half the opening of the lids
  double iris = 0;      // I
  double irisX = 0, irisY = 0;  // iris centre
};

// Keeps the blurred glow masks, one pair per pixel size.
class EyeGlowCache {
 public:
  struct Masks {
    Cairo::RefPtr<Cairo::ImageSurface> outer;  // disc 0.92 R, sigma 0.22 R
    Cairo::RefPtr<Cairo::ImageSurface> inner;  // disc 0.78 R, sigma 0.14 R
    double originOffset = 0;                   // mask pixel (0,0) lies at centre - offset
  };
  // The masks for an eye of radius `radiusPx` device pixels (built on first use).
  const Masks& masks(int radiusPx);
  std::size_t size() const { return masks_.size(); }
  // How many times a mask pair was blurred (a frame that composites only adds none).
  int blurCount() const { return blurs_; }

 private:
  std::map<int, Masks> masks_;
  int blurs_ = 0;
};

class NelvoEyeConnect : public Gtk::DrawingArea {
 public:
  static constexpr platform::Millis kBlinkCycle{1550};
  static constexpr platform::Millis kTween{420};
  // Room around the eye's square for the glow, as a share of the eye's size.
  static constexpr double kGlowMargin = 0.3;

  NelvoEyeConnect(double size, NelvoEyePhase phase, UnitRandomSource random = {});
  ~NelvoEyeConnect() override;

  void setPhase(NelvoEyePhase phase);
  NelvoEyePhase phase() const { return phase_; }
  void setSize(double size);
  double eyeSize() const { return size_; }
  // Scale of the drawing around its centre (the connect control's hover and pulse).
  void setDrawScale(double scale);
  double drawScale() const { return scale_; }

  // The frame the next paint uses.
  EyeFrame currentFrame() const;
  bool motionActive() const { return motionActive_; }
  bool fixationPending() const { return fixation_.isActive(); }
  bool blinking() const { return blink_->isAnimating(); }
  bool jumping() const { return saccade_->isAnimating(); }
  EyePoint look() const { return look_; }
  // How many times the painter really drew (a frame equal to the last one is skipped by the caller).
  int paintCount() const { return paints_; }
  // How many of those paints drew the eye afresh; the others, of an eye at
  // rest repainted only because something around it was, copied the last
  // picture.
  int renderCount() const { return renders_; }
  static EyeGlowCache& glowCache();

  // Pure parts of the eye.
  static platform::Color accentFor(NelvoEyePhase phase);
  static double _glowStrength(NelvoEyePhase phase);
  static const char* accessibleName(NelvoEyePhase phase);
  static double blinkClosure(double x);
  static EyeGeometry geometry(double width, double height, const EyeFrame& frame);
  static EyePoint _randomLookTarget(EyePoint current, const UnitRandomSource& random);
  // Paints one frame into an area of width x height (user units) at the context's origin.
  static void paint(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height, const EyeFrame& frame,
                    double deviceScale = 1.0);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_map() override;
  void on_unmap() override;

 private:
  bool _isConnecting() const { return phase_ == NelvoEyePhase::connecting; }
  bool shown() const { return get_mapped(); }
  void _startConnectingMotion();
  void _stopConnectingMotion();
  void _scheduleFixationThenSaccade();
  void _beginSaccade();
  void _onSaccadeTick();
  void _onSaccadeStatus(platform::AnimationStatus status);
  void onFrameChanged();
  void updateAccessible();
  double random();

  double size_;
  NelvoEyePhase phase_;
  double scale_ = 1.0;
  UnitRandomSource random_;
  std::unique_ptr<platform::AnimationController> blink_;
  std::unique_ptr<platform::AnimationController> saccade_;
  std::unique_ptr<platform::AnimationController> tween_;
  platform::ListenerHandle blinkListener_, saccadeListener_, saccadeStatus_, tweenListener_;
  platform::Timer fixation_;
  bool motionActive_ = false;
  EyePoint jumpStart_, jumpTarget_, look_;
  platform::Color colorFrom_, colorTo_;
  double glowFrom_ = 0, glowTo_ = 0;
  std::optional<EyeFrame> lastQueued_;
  int paints_ = 0;
  int renders_ = 0;
  // The last picture of an eye at rest and what it was painted from.
  struct Picture {
    Cairo::RefPtr<Cairo::ImageSurface> surface;
    EyeFrame frame;
    int width = 0, height = 0, deviceScale = 1;
    double scale = 1;
  };
  std::optional<Picture> picture_;
  platform::AliveScope alive_;
};

}  // namespace nelvo
