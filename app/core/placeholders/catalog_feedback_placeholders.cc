/*
 * Keeps one process-wide record of whether a removed-server notice is pending and passes each
 * removal on to a single callback slot.
 */
#include "core/placeholders/catalog_feedback_placeholders.h"

namespace nelvo::placeholders {

PlaceholderCatalogFeedbackApiService& PlaceholderCatalogFeedbackApiService::instance() {
  // Never deleted, so the object can still be used while other statics are being destroyed at
  // exit.
  static auto* service = new PlaceholderCatalogFeedbackApiService();
  return *service;
}

void PlaceholderCatalogFeedbackApiService::notifyServerRemoved(const std::string& serverId,
                                                               const std::optional<std::string>& serverLabel) {
  // Raised before the callback runs, so the callback can already see or clear it.
  catalogRemovedNoticePending = true;
  if (onCatalogServerRemoved) {
    auto callback = onCatalogServerRemoved;  // the slot may be refilled by the call
    callback(serverId, serverLabel);
  }
}

// Assigns over the existing object, so references from instance() stay valid.
void PlaceholderCatalogFeedbackApiService::resetForTesting() { instance() = PlaceholderCatalogFeedbackApiService(); }

}  // namespace nelvo::placeholders
