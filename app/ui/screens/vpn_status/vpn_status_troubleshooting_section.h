#pragma once
// The troubleshooting place at the end of the VPN status page. This platform
// has no tunnel details to show, so it draws nothing; the page still keeps it
// up to date (whether a session is active, the details it loaded, how to load
// them again) and scrolls to it when troubleshooting is engaged.
#include <gtkmm/box.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

namespace nelvo {

struct VpnStatusTroubleshootingFields {
  bool sessionActive = false;
  bool loading = false;
  // The details a finished request gave (none: none asked or none given).
  std::optional<nlohmann::json> tunnelDetails;
  std::function<void()> onRefreshTunnelDetails;
};

class VpnStatusTroubleshootingSection : public Gtk::Box {
 public:
  static constexpr const char* kName = "vpn_status_troubleshooting";
  VpnStatusTroubleshootingSection();

  void update(VpnStatusTroubleshootingFields fields) { fields_ = std::move(fields); }
  const VpnStatusTroubleshootingFields& fields() const { return fields_; }

 private:
  VpnStatusTroubleshootingFields fields_;
};

}  // namespace nelvo
