#pragma once
// The main screen's large round control: the mascot's eye at a given size.
// It grows a little under the mouse while it can be used, swells with the
// main screen's pulse while a connection is being made, and runs the
// screen's connect action on a click. It knows nothing of the VPN: the
// screen works out every input and hands them over again when they change.
#include <gtkmm/eventbox.h>

#include <functional>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/ui/animation_controller.h"
#include "ui/widgets/nelvo_eye_connect.h"

namespace nelvo {

// The phase vocabulary of the main screen's visuals.
enum class VpnVisualPhase { idle, connecting, connected };

struct NelvoConnectButtonInputs {
  double size = 168;
  bool idle = true;
  bool connecting = false;
  bool error = false;
  bool enabled = true;
  // The main screen's pulse (1.0 .. 1.08), read only while connecting; its
  // controller's ticks make the control redraw. Either may be null.
  const platform::CurvedAnimation* pulse = nullptr;
  platform::AnimationController* pulseTicks = nullptr;
  std::function<void()> onTap;
};

class NelvoConnectButton : public Gtk::EventBox {
 public:
  static constexpr double kHoverScale = 1.04;

  explicit NelvoConnectButton(NelvoConnectButtonInputs inputs, UnitRandomSource random = {});
  // The screen's rebuild: new inputs, same hover state.
  void update(NelvoConnectButtonInputs inputs);

  bool hovered() const { return hovered_; }
  double scale() const { return _hoverScale() * pulseFactor(); }
  NelvoEyeConnect& eye() { return *eye_; }
  // Name of the cursor shown over the control ("pointer" or "default").
  const char* cursorName() const { return inputs_.enabled ? "pointer" : "default"; }

  // First match wins: connecting, error, idle, else connected.
  static NelvoEyePhase _eyePhase(bool idle, bool connecting, bool error);
  static double hoverFactor(bool hovered, bool enabled, bool connecting);
  // How the main screen's layout derives its visual phase.
  static VpnVisualPhase visualPhase(VpnStage stage, bool presentationTransition,
                                    bool disconnectIntent, bool connectUiIntent, bool connectLockHeld,
                                    bool disconnectLockHeld);

 protected:
  bool on_enter_notify_event(GdkEventCrossing* event) override;
  bool on_leave_notify_event(GdkEventCrossing* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  void on_realize() override;

 private:
  double _hoverScale() const { return hoverFactor(hovered_, inputs_.enabled, inputs_.connecting); }
  double pulseFactor() const;
  void apply();
  void applyCursor();

  NelvoConnectButtonInputs inputs_;
  NelvoEyeConnect* eye_;
  bool hovered_ = false;
  platform::ListenerHandle pulseListener_;
  const platform::AnimationController* listenedPulse_ = nullptr;
};

}  // namespace nelvo
