#pragma once
// The page of an update the bootstrap forces: the product name, the
// bootstrap's message (or the default one) and a button to the store page.
// Without a store address the button stays inactive and a line says where
// to get the update (the download page, to copy); a store page that cannot
// be opened is said the same way, with its address.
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

  // The line and address shown, or null.
  Gtk::Widget* notice() const { return notice_; }

  // `catalogue`: the texts' language when the gate is built outside any
  // tree (none: the catalogue above `context`).
  MandatoryUpdateGate(Gtk::Widget* context, const BootstrapStateStore& bootstrap,
                      std::shared_ptr<platform::UrlLauncher> launcher, const AppLocalizations* catalogue = nullptr);

 private:
  void openStore();
  void showAddress(const std::string& line, const std::string& address, const AppLocalizations* catalogue = nullptr);
  std::optional<std::string> storeUrl_;
  Gtk::Box* noticeSlot_ = nullptr;
  Gtk::Widget* notice_ = nullptr;
  std::shared_ptr<platform::UrlLauncher> launcher_;
};

}  // namespace nelvo
