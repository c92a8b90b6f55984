/*
 * Keeps a flag and message per key and notifies listeners after changes; an unknown key reads as
 * not loading, with empty text.
 */
#include "core/services/foundation/loading_state_manager.h"

namespace nelvo {

bool LoadingStateManager::isLoading(const std::string& key) const {
  auto it = flags_.find(key);
  return it != flags_.end() && it->second;
}

std::string LoadingStateManager::getLoadingMessage(const std::string& key) const {
  auto it = messages_.find(key);
  return it == messages_.end() ? "" : it->second;
}

void LoadingStateManager::setLoading(const std::string& key, bool loading, std::optional<std::string> message) {
  flags_[key] = loading;
  // A start without a message also removes the old one, so stale text cannot reappear.
  if (loading && message) messages_[key] = *message;
  else messages_.erase(key);
  notifyListeners();
}

void LoadingStateManager::updateLoadingMessage(const std::string& message) {
  // Ignores progress text that arrives after loading has stopped.
  if (!isLoading("connection")) return;
  messages_["connection"] = message;
  notifyListeners();
}

void LoadingStateManager::clearAllLoading() {
  flags_.clear();
  messages_.clear();
  notifyListeners();
}

}  // namespace nelvo
