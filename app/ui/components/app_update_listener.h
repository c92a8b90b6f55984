#pragma once
// The outermost wrapper of the root view: starts the update checks (the cold
// one after the first frame, a warm one on every resume once the cold one is
// done) and lays the block overlay over the whole window, above every page
// and dialog, while an update blocks the application.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/draw_through.h"
#include "platform/ui/screen.h"

namespace nelvo {

class AppUpdateBlockCoordinator;
class BootstrapStateStore;
class DesktopUpdateService;
class RootUpdatePresentationHost;

namespace platform {
class AppLifecycle;
class Overlay;
class UrlLauncher;
}  // namespace platform

class AppUpdateListener : public platform::Screen {
 public:
  static constexpr const char* kName = "AppUpdateListener";

  struct Sources {
    AppUpdateBlockCoordinator* coordinator = nullptr;
    DesktopUpdateService* updates = nullptr;
    BootstrapStateStore* bootstrap = nullptr;
    platform::AppLifecycle* lifecycle = nullptr;
    std::shared_ptr<platform::UrlLauncher> urlLauncher;
  };

  // `child` (managed) fills the area; `overlay` is the root overlay inside it.
  AppUpdateListener(Gtk::Widget* child, platform::Overlay& overlay, Sources sources);
  ~AppUpdateListener() override;

 private:
  void rebuild();
  platform::Overlay& overlay_;
  Sources sources_;
  std::unique_ptr<RootUpdatePresentationHost> host_;
  // What the gate shows now: the desktop update's version, or "" for the
  // bootstrap gate; none while no gate is up.
  std::optional<std::string> shownGate_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return platform::drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo
