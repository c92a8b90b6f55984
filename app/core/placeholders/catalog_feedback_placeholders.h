#pragma once
// TEMPORARY stand-ins for CatalogFeedbackApiService and AdPromptGate, which do
// not exist yet: the catalogue feedback's session memory of failed servers
// (it marks no server; callers take the question as a predicate, so the real
// service replaces this in one place), its removed-notice slot and pending
// flag, and the count of modal prompts on screen that the server-removed
// dialog keeps in step. Each goes away when its real type lands.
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

// Stand-in for AdPromptGate's count of modal prompts on screen.
class PlaceholderAdPromptGate {
 public:
  static int modalPromptCount();
  static void raise();
  // Lowers the count by one, never below 0.
  static void lower();
  static void resetForTesting();
};

}  // namespace nelvo::placeholders
