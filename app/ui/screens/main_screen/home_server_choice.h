#pragma once
// The choices behind the home screen's two shortcut cards: which server the
// "last" card names, and which server the "random" card connects to. Pure
// functions over the connectable fleet (active catalogue rows, in list
// order), so every rule can be checked without a window.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/services/cache/server_list_store.h"

namespace nelvo {

// A uniform whole number in [0, bound) (bound > 0).
using RandomIndexSource = std::function<std::size_t(std::size_t bound)>;
// True for a server the catalogue feedback marked as failed in this session.
using SessionFailedPredicate = std::function<bool(const std::string& id)>;

// What the panel knows at one moment.
struct HomeServerChoiceInput {
  VpnServerRows fleet;
  // Id of the panel's server (the display server, else the connected one).
  std::optional<std::string> panelServerId;
  VpnServerRow selectedRow;
  std::optional<std::string> lastServerId;
};

class HomeServerChoice {
 public:
  // The active rows of `servers`, in list order.
  static VpnServerRows connectableFleet(const VpnServerRows& servers);
  static VpnServerRow _resolveLastServer(const HomeServerChoiceInput& in, bool connectedView);
  static VpnServerRow _currentOrLastServer(const HomeServerChoiceInput& in);
  // Upper-cased country code unless empty or "XX", else lower-cased country, else none.
  static std::optional<std::string> _countryKey(const VpnServer& server);
  static VpnServerRow _pickRandomServer(const VpnServerRows& fleet, const std::optional<std::string>& avoidCountryKey,
                                        const std::optional<std::string>& avoidId,
                                        const SessionFailedPredicate& isSessionFailed, const RandomIndexSource& random);
  // The process's own random source (uniform, seeded once from the system).
  static RandomIndexSource systemRandom();
};

}  // namespace nelvo
