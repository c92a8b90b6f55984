#pragma once
// TEMPORARY stand-in for CatalogFeedbackApiService, which does not exist yet:
// its session memory of failed servers (it marks no server; callers take the
// question as a predicate, so the real service replaces this in one place),
// and its removed-notice slot and pending flag, which the server-removed
// dialog keeps in step. It goes away when the real service lands.
#include <functional>
#include <optional>
#include <string>

namespace nelvo::placeholders {

class PlaceholderCatalogFeedbackApiService {
 public:
  using RemovedNoticeCallback =
      std::function<void(const std::string& serverId, const std::optional<std::string>& serverLabel)>;

  static bool isSessionFailed(const std::string&) { return false; }

  static PlaceholderCatalogFeedbackApiService& instance();

  // The one removed-notice callback slot; empty until the binder fills it.
  RemovedNoticeCallback onCatalogServerRemoved;
  // A removed-server notice was asked for and has not been shown yet.
  bool catalogRemovedNoticePending = false;

  // What the service does once it decided to tell the user: raises the
  // pending flag and calls the slot (nothing more without a callback).
  void notifyServerRemoved(const std::string& serverId, const std::optional<std::string>& serverLabel);

  // Back to the state of a fresh process (tests).
  static void resetForTesting();
};

}  // namespace nelvo::placeholders
