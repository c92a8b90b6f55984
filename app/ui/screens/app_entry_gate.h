#pragma once
// The second entry gate. It repeats the onboarding decision and, when no
// onboarding is due, shows the main screen or the sign-in screen as the
// desktop entry routing answers, always through the privacy gate. While it
// lives it is the target of AppEntryRouter::goToMain, and the screen it shows
// sits in an AppEntryGateScope. A failed step is logged under "entry" and
// ends on the sign-in screen, never on the splash for good.
#include <gtkmm/box.h>

#include <cstdint>
#include <functional>

#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/draw_through.h"

namespace nelvo {

class AuthService;
class AuthStateStore;

class AppEntryGate : public Gtk::Box {
 public:
  struct Dependencies {
    // Loads the stored sign-in state; empty: AuthBootstrap::ensureHydrated.
    std::function<platform::Task<void>(AuthService&)> hydrate;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  AppEntryGate();
  ~AppEntryGate() override;

  // The screen shown (inside the scope); null while the splash shows.
  Gtk::Widget* destination() const { return destination_; }
  // Shows `view` (a managed widget) while the gate is there; a gate that is
  // gone drops it.
  void _setDestination(Gtk::Widget* view);

  // What both gates share: the tunnel service and the sign-in state handed
  // to the screens above `context` (else the process-wide ones), the
  // hydration, and the identity test.
  static AuthService& authServiceOf(Gtk::Widget& context);
  static AuthStateStore& authStateOf(Gtk::Widget& context);
  static platform::Task<void> hydrate(AuthService& authService);
  static platform::Task<bool> hasIdentity(AuthStateStore& state);

 private:
  void start();
  void end();
  void showLogin();
  void _openMainGuarded();
  std::function<void(Gtk::Widget*)> setter();
  static platform::Task<void> resolve(AppEntryGate* self, platform::AliveToken alive, AuthService* authService,
                                      AuthStateStore* state);
  static platform::Task<void> resolveSteps(AppEntryGate* self, platform::AliveToken alive, AuthService* authService,
                                           AuthStateStore* state);

  Gtk::Widget* content_ = nullptr;
  Gtk::Widget* destination_ = nullptr;
  std::uint64_t registration_ = 0;
  platform::AliveScope alive_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
