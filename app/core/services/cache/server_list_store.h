#pragma once
// What the screens show of the catalogue: the displayed rows, the selected
// row, a loading flag, and the ids demoted locally during this run.
//
// Rows are shared read-only objects: "the same row" is the same object, so a
// commit of the list the store already holds is no change, and
// listInstanceIdentity changes exactly when a commit replaces the list.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/models/vpn_server.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

using VpnServerRow = std::shared_ptr<const VpnServer>;
using VpnServerRows = std::vector<VpnServerRow>;

class ServerListStore : public platform::ChangeNotifier {
 public:

  ServerListStore();

  // A new copy on every read.
  VpnServerRows servers() const { return *servers_; }
  bool hasServers() const { return !servers_->empty(); }
  const VpnServerRow& selected() const { return selected_; }
  bool isLoading() const { return isLoading_; }
  VpnServerRow serverById(const std::string& id) const;

  struct Commit {
    std::optional<VpnServerRows> servers;
    VpnServerRow selected;
    std::optional<bool> isLoading;
    bool clearSelected = false;
  };
  // Replaces any of the three values in one step; listeners hear of it once,
  // and only when something changed.
  void commit(Commit change);

  void demoteLocally(const std::string& id);
  bool isLocallyDemoted(const std::string& id) const;
  const std::set<std::string>& locallyDemotedIds() const { return demoted_; }
  // Identifies the held list object; changes exactly when a commit replaces it.
  std::uintptr_t listInstanceIdentity() const { return reinterpret_cast<std::uintptr_t>(servers_.get()); }

 private:
  std::shared_ptr<const VpnServerRows> servers_;
  VpnServerRow selected_;
  bool isLoading_ = false;
  std::set<std::string> demoted_;
};

}  // namespace nelvo
