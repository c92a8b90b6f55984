#pragma once
// TEMPORARY stand-ins for the neighbours of the shell that do not exist yet:
// the language store, the mandatory-update gate, the entry gate and the
// privacy-only onboarding, the main-screen model, the page wrappers, the
// catalogue and promotion binders and the analytics hooks. The shell talks
// only to these small types; each is replaced by the real one when it lands,
// and this file goes away with the last of them.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <vector>

#include "core/services/vpn/vpn_connection_state.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"

namespace Gtk {
class Widget;
}
namespace nelvo::placeholders {

// Stand-in for LocaleProvider: the system language when supported, else "en";
// initialize() never fails.
class PlaceholderLocaleProvider : public platform::ChangeNotifier {
 public:
  PlaceholderLocaleProvider();
  const std::string& locale() const { return locale_; }
  platform::Task<void> initialize();

 private:
  std::string locale_;
};

// Stand-ins for the once-per-process binders; each counts its effective binds.
class PlaceholderAppUpdateBlockCoordinator {
 public:
  static PlaceholderAppUpdateBlockCoordinator& instance();
  void bind();
  int bindCount() const { return binds_; }

 private:
  int binds_ = 0;
};
class PlaceholderCatalogServerRemovedUiBinder {
 public:
  static void bind();
  static int bindCount();
};
class PlaceholderInAppPromoUiBinder {
 public:
  static void bind();
  static int bindCount();
};

// Stand-in for the analytics hooks: nothing is recorded or sent; the calls
// are kept in memory so tests can see what was said.
class PlaceholderAnalyticsService {
 public:
  static platform::Task<void> analyticsConsentChanged(std::string value);
  static platform::Task<void> logEvent(std::string name);
  static std::vector<std::string>& callsForTesting();
};

// Screens and wrappers. Every function returns a managed widget whose widget
// name is the name of the real type it stands for.
// NativeOnboardingEntryGate: shows the application title from the catalogue
// of `locale`; registers its destination setter with AppEntryRouter while it
// exists.
Gtk::Widget* makePlaceholderEntryGate(const std::string& locale);
// MandatoryUpdateGate.
Gtk::Widget* makePlaceholderMandatoryUpdateGate(const std::string& locale);
// NelvoStoryOnboardingFlow in its privacy-only form.
Gtk::Widget* makePlaceholderPrivacyOnboardingFlow();
// A wrapper with one child that adds nothing (AppUpdateListener,
// AppNotificationListener, PromotionalPushLinkListener,
// EmailVerificationLinkListener).
Gtk::Widget* makePlaceholderPassThrough(const std::string& typeName, Gtk::Widget* child);

}  // namespace nelvo::placeholders
