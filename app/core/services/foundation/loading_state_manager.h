/*
 * Offers shorthands over one keyed setter: starts and stops all end in setLoading, which updates
 * flag and message together before it notifies. The fixed-key helpers share their entries with
 * direct calls that use the same string.
 */
#pragma once
// Observable loading flags and messages by key ("connection", "servers", "vpn_sync").
#include <map>
#include <optional>
#include <string>

#include "platform/ui/change_notifier.h"

namespace nelvo {

class LoadingStateManager : public platform::ChangeNotifier {
 public:

  bool isLoading(const std::string& key) const;
  std::string getLoadingMessage(const std::string& key) const;
  void setLoading(const std::string& key, bool loading, std::optional<std::string> message = std::nullopt);
  void startLoading(const std::string& key, std::optional<std::string> message = std::nullopt) {
    setLoading(key, true, std::move(message));
  }
  void stopLoading(const std::string& key) { setLoading(key, false); }
  // Works on the "connection" key alone.
  void updateLoadingMessage(const std::string& message);
  void clearAllLoading();
  // Clearing notifies as well, so listeners still attached are called during disposal.
  void dispose() { clearAllLoading(); }

  void startLoadingConnection(std::optional<std::string> message = std::nullopt) {
    startLoading("connection", std::move(message));
  }
  void stopLoadingConnection() { stopLoading("connection"); }
  bool isLoadingConnection() const { return isLoading("connection"); }
  void startLoadingServers(std::optional<std::string> message = std::nullopt) {
    startLoading("servers", std::move(message));
  }
  void stopLoadingServers() { stopLoading("servers"); }
  bool isLoadingServers() const { return isLoading("servers"); }
  bool isVpnSyncLoading() const { return isLoading("vpn_sync"); }

 private:
  // A stopped key stays here as false until clearAllLoading; isLoading treats it like an absent
  // one.
  std::map<std::string, bool> flags_;
  std::map<std::string, std::string> messages_;
};

// Present for the screens that expect it; it holds no state.
class ButtonDebounceService {
 public:
};

}  // namespace nelvo
