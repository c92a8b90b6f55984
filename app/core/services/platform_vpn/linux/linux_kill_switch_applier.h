#pragma once
// Turns "kill switch on/off" into firewall rules: gathers the context from
// the running system, builds the rule set, runs it with root rights and
// records the outcome in the shared state.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/services/platform_vpn/linux/linux_kill_switch_elevation.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_state.h"
#include "core/services/platform_vpn/linux/linux_kill_switch_system.h"
#include "platform/async/task.h"

namespace nelvo {

struct LinuxKillSwitchApplierOptions {
  // The currently selected server, when there is one.
  std::function<std::optional<LinuxKillSwitchServerInfo>()> selectedServer;
  // The settings model's "always enable the kill switch on switch" flag.
  std::function<bool()> alwaysEnableKillSwitchOnSwitch;
  // Service hosts: the API base URL's host, the flag-image base's host, fixed
  // names. The URLs default to the build-time constants.
  std::optional<std::string> apiBaseUrl;
  std::optional<std::string> flagImageBaseUrl;
  std::vector<std::string> serviceHosts = {"nelvovpn.com", "www.nelvovpn.com", "api.nelvovpn.com"};
  std::vector<std::string> geolocationHosts = {"ipapi.co", "ipinfo.io", "ip-api.com"};
};

class LinuxKillSwitchApplier {
 public:
  using Options = LinuxKillSwitchApplierOptions;

  LinuxKillSwitchApplier(std::shared_ptr<LinuxKillSwitchState> state, std::function<platform::Task<bool>()> connectionProbe,
                         std::function<void(const std::string&)> onSuccess,
                         std::shared_ptr<LinuxKillSwitchSystem> system = LinuxKillSwitchSystem::real(),
                         Options options = {});

  // Never throws; every failure is logged.
  platform::Task<void> apply(bool enable, std::optional<bool> connectedNow);
  platform::Task<void> refreshAllowlistCaches();

  // "nft" when the nft program is installed, else "iptables".
  static std::string detectBackend(LinuxKillSwitchSystem& system);

  platform::Task<std::vector<std::string>> _detectTunInterfaces();
  std::vector<std::string> _getDnsServers();
  platform::Task<std::optional<std::string>> _resolveAppUid();
  std::vector<std::string> _nelvoAllowHosts();
  std::vector<std::string> _geoAllowHosts();
  platform::Task<std::vector<std::string>> _resolveAllowlistHosts(std::vector<std::string> hosts, bool includeIpv6);
  platform::Task<std::vector<std::string>> _resolveHostsToIpv4(std::vector<std::string> hosts);
  platform::Task<std::vector<std::string>> _resolveHostsToIpv6(std::vector<std::string> hosts);

  // Pure helpers behind the steps above.
  static std::vector<std::string> parseTunInterfaces(const std::string& ipLinkOutput);
  static std::vector<std::string> parseResolvConf(const std::optional<std::string>& content);
  static std::vector<std::string> splitHostList(const std::optional<std::string>& value);
  static std::string hostOfUrl(const std::string& url);

  const std::shared_ptr<LinuxKillSwitchState>& state() const { return state_; }

 private:
  platform::Task<std::vector<std::string>> resolveFamily(std::vector<std::string> hosts, bool v6);
  platform::Task<void> gatherHandshake(std::optional<LinuxKillSwitchServerInfo> server);
  platform::Task<void> _dumpRules(std::string backend);
  platform::Task<void> _applyRules(bool enable, std::optional<bool> connectedNowHint);
  platform::Task<void> _refreshAllowlists();
  platform::Task<void> listRules(std::string backend);

  std::shared_ptr<LinuxKillSwitchState> state_;
  std::function<platform::Task<bool>()> probe_;
  std::function<void(const std::string&)> onSuccess_;
  std::shared_ptr<LinuxKillSwitchSystem> system_;
  Options options_;
  LinuxKillSwitchElevation elevation_;
};

}  // namespace nelvo
