#pragma once
// Parts of the main screen's view that are built as whole widgets.
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/color.h"
#include "ui/widgets/nelvo_connect_button.h"

namespace Gtk {
class Widget;
}

namespace nelvo {

struct VpnServer;
struct Server;

// What the connect control is built from.
struct ConnectControlFacts {
  int size = 168;
  VpnStage stage = VpnStage::disconnected;
  bool connectIntent = false;
  bool serverListDisabled = false;
  // The VPN service's runtime flags.
  bool runtimeConnecting = false;
  bool runtimeDisconnecting = false;
  // Operation locks held.
  bool switchLock = false;
  bool connectLock = false;
  bool disconnectLock = false;
  bool loadServersLock = false;
};

class MainScreenUIComponents {
 public:
  static constexpr const char* kHeaderName = "main_screen_header";
  static constexpr const char* kGiftName = "main_screen_gift";
  static constexpr const char* kSettingsName = "main_screen_settings";
  static constexpr const char* kGiftAsset = "assets/icons/gift_box.png";
  static constexpr int kGiftSize = 26;
  static constexpr int kHeaderGap = 4;

  // The wordmark, then the gift (only while the account identity is full,
  // following the sign-in state), the bell and the settings button; every
  // action publishes a navigation request from "main_screen_header".
  static Gtk::Widget* buildHeader(const Gtk::Widget& context, platform::Color textColor);

  // The control's inputs (without the pulse): connecting from the intent or
  // the runtime flag; error only when not connecting and the stage is
  // "error" or "denied"; enabled unless the list is loading or disabled, a
  // connection is being made, or any connection lock or runtime flag is busy.
  static NelvoConnectButtonInputs connectButtonInputs(const ConnectControlFacts& facts, std::function<void()> onTap);

  static constexpr const char* kLocationRowName = "selected_location_row";
  static constexpr const char* kLocationLabelName = "selected_location_label";
  static constexpr const char* kLocationChevronName = "selected_location_chevron";
  static constexpr int kFlagSize = 20;

  // The selected location in a chrome pill: a 20 px flag disc (of the
  // catalogue row, else the display server, else the country code), 8 px,
  // then the trimmed label on one line ("Choose a server" when it is empty).
  // With `onTap` a downward chevron follows and the whole pill is tappable.
  static Gtk::Widget* buildSelectedLocationRow(const Gtk::Widget& context, const std::optional<std::string>& countryCode,
                                               const std::string& label, std::function<void()> onTap,
                                               const Server* displayServer, const VpnServer* catalogueRow);
};

}  // namespace nelvo
