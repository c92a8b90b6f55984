#pragma once
// The remembered server choices of the account whose data is current (see
// AccountDataScope): "recent_servers" (ids, most recent first, at most 10, no
// repeats) and "last_selected_server_id". Every change is one
// read-modify-write done in a single step on the UI loop, so two callers (the
// home panel and the server manager) can no longer lose each other's update.
// Whatever the file holds, reads give the cleaned list. While the signed-in
// account is not known, reads give nothing and writes store nothing.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nelvo {

class AccountDataScope;

class RecentServersStore {
 public:
  static constexpr const char* kRecentKey = "recent_servers";
  static constexpr const char* kLastSelectedKey = "last_selected_server_id";
  static constexpr std::size_t kMaxRecent = 10;

  explicit RecentServersStore(AccountDataScope& scope) : scope_(&scope) {}

  // The recent ids: trimmed, no empty ids, first occurrence kept, at most 10.
  // A missing key or a value that is no list reads as empty.
  std::vector<std::string> recentServers() const;
  // The stored last id when not blank, else the first recent id, else none.
  std::optional<std::string> lastServerId() const;
  // Only the stored last id (trimmed, not blank).
  std::optional<std::string> storedLastSelection() const;
  // Moves `id` (trimmed) to the front of the recent list, keeps 10, and
  // stores it as the last selection. False when the id is blank or the store
  // could not be written.
  bool recordSelection(const std::string& id);
  // Stores `id` as the last selection only. False as above.
  bool rememberLastSelection(const std::string& id);
  // Forgets the last selection (the recent list stays).
  bool clearLastSelection();

  // The cleaned form of any list of ids (see recentServers).
  static std::vector<std::string> cleaned(const std::vector<std::string>& ids);

 private:
  AccountDataScope* scope_;
};

}  // namespace nelvo
