#pragma once
// The application's home view: the splash until it knows whether the user
// needs the story onboarding, only its privacy step, or neither; then that
// onboarding or an AppEntryGate. For a user who is not signed in the language
// is settled before any onboarding shows. A failed step is logged under
// "entry" and hands over to a new AppEntryGate.
#include <gtkmm/box.h>

#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/draw_through.h"

namespace nelvo {

class AuthService;
class AuthStateStore;
class LocaleProvider;

class NativeOnboardingEntryGate : public Gtk::Box {
 public:
  NativeOnboardingEntryGate();
  ~NativeOnboardingEntryGate() override;

  // The chosen view; null while the splash shows.
  Gtk::Widget* child() const { return child_; }

 private:
  enum class Choice { appEntryGate, privacyOnly, story };
  void start();
  void show(Gtk::Widget* view);
  static platform::Task<void> resolve(NativeOnboardingEntryGate* self, platform::AliveToken alive,
                                      AuthService* authService, AuthStateStore* state, LocaleProvider* locale);
  static platform::Task<Choice> choose(platform::AliveToken alive, AuthService* authService, AuthStateStore* state,
                                       LocaleProvider* locale);

  Gtk::Widget* splash_ = nullptr;
  Gtk::Widget* child_ = nullptr;
  platform::AliveScope alive_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
