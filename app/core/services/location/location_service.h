#pragma once
// Where the machine's public address is located, as public geolocation
// services see it. One process-wide instance keeps the last answer in memory
// and broadcasts every applied answer; nothing is persisted and nothing runs
// on a timer: a lookup runs only when asked.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/async/clock.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class UnifiedVpnService;

class ServerSwitchStateStore;

class LocationService {
 public:
  // Exactly the keys "ip", "city", "country" and "countryCode".
  using LocationRecord = std::map<std::string, std::string>;
  // The keys "location", "ip", "countryCode", "flag" and "flagUrl".
  using LocationBroadcast = std::map<std::string, std::string>;
  using VpnService = UnifiedVpnService;

  // Each service gets this long for its whole answer.
  static constexpr platform::Millis kRequestTimeout{5000};


  // A switch under way in `switches` holds the lookup back.
  explicit LocationService(ServerSwitchStateStore& switches);
  ~LocationService();
  LocationService(const LocationService&) = delete;
  LocationService& operator=(const LocationService&) = delete;

  // The VPN service whose state guards the lookup; set once by the start-up
  // phase that wires the VPN service.
  void configure(std::shared_ptr<VpnService> vpnService);

  // One guarded lookup. Returns at once while another runs; changes nothing
  // while the tunnel is being set up or a switch is running (unless
  // disconnected); otherwise applies exactly one record and broadcasts it.
  platform::Task<void> getCurrentLocation();
  platform::Task<void> refreshOnAppLaunch();
  // A new view of the one controller; delivery in a later loop turn.
  platform::Stream<LocationBroadcast> locationStream() const;
  // The flag emoji of a two-letter code of the flag table (any case), else
  // the globe.
  static std::string getCountryFlag(const std::string& countryCode);

  // The record of an answer of the service whose request URL is `url`; a
  // URL of no configured service gives the record of all defaults.
  static LocationRecord _normalizeApiResponse(const std::string& url, const nlohmann::json& answer);
  static LocationRecord failureRecord();

  // The last applied record (or the initial values); read by callers.
  std::string location = "Unknown";
  std::string ip = "Unknown";
  std::string countryCode = "XX";
  std::string flag = "\U0001F30D";
  std::string flagUrl;
  bool isFetching = false;

  // The IPv4 address the last lookup that began while the tunnel was down
  // found: the user's own address, which the leak test compares with what
  // echo services see through the tunnel. Kept in memory only; never stored,
  // logged or shown.
  std::optional<std::string> preTunnelIpv4() const { return preTunnelIpv4_; }

 private:
  VpnService& _vpn() const;
  // True when the lookup must not run now (a switch or a tunnel set-up).
  bool guarded() const;
  // The service's record, or none when it failed or named no country.
  platform::Task<std::optional<LocationRecord>> ask(std::string url);
  void _updateLocationData(const LocationRecord& record);
  void _broadcastCurrentLocation();

  // True when the tunnel is known to be down now.
  bool tunnelDown() const;

  ServerSwitchStateStore& switches_;
  std::shared_ptr<VpnService> vpn_;
  std::optional<std::string> preTunnelIpv4_;
  platform::HttpClient client_;
  platform::StreamController<LocationBroadcast> controller_;
  // Lookups in flight check it after every wait: the instance may be gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace nelvo
