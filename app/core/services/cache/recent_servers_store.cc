/*
 * Keeps the recently used servers and the last selected one in preferences, under keys that the
 * account scope supplies. When the scope gives no key, reads come back empty and writes return
 * false. Ids are trimmed on the way in and again on the way out, so badly stored values do not
 * reach callers.
 */
#include "core/services/cache/recent_servers_store.h"

#include <algorithm>

#include "core/services/account/account_data_scope.h"
#include "core/utils/text_utils.h"
#include "platform/io/preferences.h"

namespace nelvo {

// Keeps the first of any duplicates, so order is preserved: " a", "b", "a", "" becomes "a", "b".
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
  const std::optional<std::string> key = scope_->key(kRecentKey);
  if (!key) return {};
  return cleaned(scope_->store().getStringList(*key).value_or(std::vector<std::string>{}));
}

std::optional<std::string> RecentServersStore::storedLastSelection() const {
  const std::optional<std::string> key = scope_->key(kLastSelectedKey);
  if (!key) return std::nullopt;
  if (auto stored = scope_->store().getString(*key)) {
    std::string id = text::trim(*stored);
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

// Falls back to the newest entry of the recent list, so an id can still come back after
// clearLastSelection, which leaves that list alone.
std::optional<std::string> RecentServersStore::lastServerId() const {
  if (auto stored = storedLastSelection()) return stored;
  auto recent = recentServers();
  if (!recent.empty()) return recent.front();
  return std::nullopt;
}

// Moves the id to the front: choosing b from a, b, c stores b, a, c. A blank id or a missing key
// returns false before anything is written.
bool RecentServersStore::recordSelection(const std::string& rawId) {
  const std::string id = text::trim(rawId);
  // Both keys of one owner, taken once.
  const AccountDataScope::Owner owner = scope_->owner();
  const std::optional<std::string> recentKey = AccountDataScope::keyOf(owner, kRecentKey);
  const std::optional<std::string> lastKey = AccountDataScope::keyOf(owner, kLastSelectedKey);
  if (id.empty() || !recentKey || !lastKey) return false;
  platform::Preferences& prefs = scope_->store();
  // Read, change and write in one step: nothing else runs on this loop in between.
  std::vector<std::string> next{id};
  for (auto& other : cleaned(prefs.getStringList(*recentKey).value_or(std::vector<std::string>{})))
    if (other != id) next.push_back(std::move(other));
  // A full list plus a new id is one too long, so the oldest drops off.
  if (next.size() > kMaxRecent) next.resize(kMaxRecent);
  const bool listWritten = prefs.setStringList(*recentKey, next);
  // Both writes are attempted even if the first fails, so false can mean that one of them took
  // effect.
  const bool idWritten = prefs.setString(*lastKey, id);
  return listWritten && idWritten;
}

// Leaves the recent list and its order unchanged, unlike recordSelection.
bool RecentServersStore::rememberLastSelection(const std::string& rawId) {
  const std::string id = text::trim(rawId);
  const std::optional<std::string> key = scope_->key(kLastSelectedKey);
  if (id.empty() || !key) return false;
  return scope_->store().setString(*key, id);
}

bool RecentServersStore::clearLastSelection() {
  const std::optional<std::string> key = scope_->key(kLastSelectedKey);
  if (!key) return false;
  platform::Preferences& prefs = scope_->store();
  // Nothing stored counts as success, so clearing twice is harmless.
  return !prefs.containsKey(*key) || prefs.remove(*key);
}

}  // namespace nelvo
