#include "core/services/cache/recent_servers_store.h"

#include <algorithm>

#include "core/utils/text_utils.h"
#include "platform/io/preferences.h"

namespace nelvo {

std::vector<std::string> RecentServersStore::cleaned(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& raw : ids) {
    std::string id = text::trim(raw);
    if (id.empty() || std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(std::move(id));
    if (out.size() == kMaxRecent) break;
  }
  return out;
}

std::vector<std::string> RecentServersStore::recentServers() const {
  return cleaned(prefs_->getStringList(kRecentKey).value_or(std::vector<std::string>{}));
}

std::optional<std::string> RecentServersStore::lastServerId() const {
  if (auto stored = prefs_->getString(kLastSelectedKey)) {
    std::string id = text::trim(*stored);
    if (!id.empty()) return id;
  }
  auto recent = recentServers();
  if (!recent.empty()) return recent.front();
  return std::nullopt;
}

bool RecentServersStore::recordSelection(const std::string& rawId) {
  const std::string id = text::trim(rawId);
  if (id.empty()) return false;
  // Read, change and write in one step: nothing else runs on this loop in between.
  std::vector<std::string> next{id};
  for (auto& other : recentServers())
    if (other != id) next.push_back(std::move(other));
  if (next.size() > kMaxRecent) next.resize(kMaxRecent);
  const bool listWritten = prefs_->setStringList(kRecentKey, next);
  const bool idWritten = prefs_->setString(kLastSelectedKey, id);
  return listWritten && idWritten;
}

}  // namespace nelvo
