#pragma once
// Where every successful sign-in goes: the sign-in routes are popped and the
// main screen comes up (privacy step first) through the live entry gate, the
// entry gate scope around the sign-in screen, or in place of the whole stack.
namespace Gtk {
class Widget;
}

namespace nelvo {

class AppEntryGateScope;

class DashboardSignInNavigation {
 public:
  // `context` may be null; `entryGate` is used only when no entry gate is
  // registered with AppEntryRouter.
  static void completeToMain(Gtk::Widget* context, AppEntryGateScope* entryGate = nullptr);
  // The same as completeToMain.
  static void completeToVpnLogin(Gtk::Widget* context, AppEntryGateScope* entryGate = nullptr);
};

}  // namespace nelvo
