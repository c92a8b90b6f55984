#pragma once
// The page of an update the bootstrap forces: the product name, the
// bootstrap's message (or the default one) and a button to the store page.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/screen.h"

namespace nelvo {

class AppLocalizations;
class BootstrapStateStore;

namespace platform {
class UrlLauncher;
}

class MandatoryUpdateGate : public platform::Screen {
 public:
  static constexpr const char* kName = "MandatoryUpdateGate";
  static constexpr const char* kTitleName = "MandatoryUpdateGateTitle";
  static constexpr const char* kMessageName = "mandatory_update_message";
  static constexpr const char* kButtonName = "mandatory_update_button";

  // `catalogue`: the texts' language when the gate is built outside any
  // tree (none: the catalogue above `context`).
  MandatoryUpdateGate(Gtk::Widget* context, const BootstrapStateStore& bootstrap,
                      std::shared_ptr<platform::UrlLauncher> launcher, const AppLocalizations* catalogue = nullptr);

 private:
  void openStore();
  std::optional<std::string> storeUrl_;
  std::shared_ptr<platform::UrlLauncher> launcher_;
};

}  // namespace nelvo
