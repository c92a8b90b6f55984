#pragma once
// The overview card of the VPN status page (state, country and running time,
// the last error, the traffic, Refresh and Disconnect) and the dialog that
// confirms a forced disconnect.
#include <gtkmm/box.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/screen.h"

namespace nelvo {

class AppLocalizations;
class UnifiedVpnService;
struct VpnConnectionSnapshot;

struct VpnStatusOverviewFields {
  std::shared_ptr<UnifiedVpnService> vpn;
  // The connection state the card shows the connected server of.
  const VpnConnectionSnapshot* connection = nullptr;
  std::int64_t bytesIn = 0;
  std::int64_t bytesOut = 0;
  bool syncRunning = false;
  std::function<void()> onRefresh;
  std::function<void()> onDisconnect;
};

class VpnStatusConnectionSection {
 public:
  static constexpr const char* kCardName = "vpn_status_overview_card";
  static constexpr const char* kBadgeName = "vpn_status_badge";
  static constexpr const char* kStateTextName = "vpn_status_state_text";
  static constexpr const char* kHintName = "vpn_status_hint";
  static constexpr const char* kCountryName = "vpn_status_country";
  static constexpr const char* kDurationName = "vpn_status_duration";
  static constexpr const char* kErrorBannerName = "vpn_status_error_banner";
  static constexpr const char* kTransferName = "vpn_status_transfer";
  static constexpr const char* kDownloadIconName = "vpn_status_download_icon";
  static constexpr const char* kDownloadValueName = "vpn_status_download_value";
  static constexpr const char* kUploadIconName = "vpn_status_upload_icon";
  static constexpr const char* kUploadValueName = "vpn_status_upload_value";
  static constexpr const char* kUsageHintName = "vpn_status_usage_hint";
  static constexpr const char* kRefreshName = "vpn_status_refresh";
  static constexpr const char* kDisconnectName = "vpn_status_disconnect";

  // A session is active while the tunnel is connected or paused.
  static bool isSessionActive(const UnifiedVpnService& vpn);

  // The card for the VPN service's state now (a managed widget).
  static Gtk::Widget* overviewCard(Gtk::Widget& context, const AppLocalizations& l, const VpnStatusOverviewFields& fields);

  // Asks before the tunnel is forced down. On yes, runs `forceDisconnect`
  // and, while `pageAlive` holds, shows that it is done or what failed.
  static platform::Task<void> showForceDisconnectDialog(Gtk::Widget& context,
                                                        std::function<platform::Task<void>()> forceDisconnect,
                                                        platform::AliveToken pageAlive);
};

// The body of the force-disconnect dialog: Cancel closes it with false,
// Disconnect with true.
class VpnForceDisconnectDialog : public platform::Screen {
 public:
  static constexpr const char* kName = "vpn_force_disconnect_dialog";
  static constexpr const char* kTitleName = "vpn_force_disconnect_title";
  static constexpr const char* kMessageName = "vpn_force_disconnect_message";
  static constexpr const char* kCancelName = "vpn_force_disconnect_cancel";
  static constexpr const char* kConfirmName = "vpn_force_disconnect_confirm";
  explicit VpnForceDisconnectDialog(Gtk::Widget& context);
};

}  // namespace nelvo
