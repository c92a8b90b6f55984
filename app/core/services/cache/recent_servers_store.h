#pragma once
// The remembered server choices in the preference store: "recent_servers"
// (ids, most recent first, at most 10, no repeats) and
// "last_selected_server_id". Every change is one read-modify-write done in a
// single step on the UI loop, so two callers (the home panel and the server
// manager) can no longer lose each other's update. Whatever the file holds,
// reads give the cleaned list.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace nelvo {

namespace platform {
class Preferences;
}

class RecentServersStore {
 public:
  static constexpr const char* kRecentKey = "recent_servers";
  static constexpr const char* kLastSelectedKey = "last_selected_server_id";
  static constexpr std::size_t kMaxRecent = 10;

  explicit RecentServersStore(platform::Preferences& prefs) : prefs_(&prefs) {}

  // The recent ids: trimmed, no empty ids, first occurrence kept, at most 10.
  // A missing key or a value that is no list reads as empty.
  std::vector<std::string> recentServers() const;
  // The stored last id when not blank, else the first recent id, else none.
  std::optional<std::string> lastServerId() const;
  // Moves `id` (trimmed) to the front of the recent list, keeps 10, and
  // stores it as the last selection. False when the id is blank or the store
  // could not be written.
  bool recordSelection(const std::string& id);

  // The cleaned form of any list of ids (see recentServers).
  static std::vector<std::string> cleaned(const std::vector<std::string>& ids);

 private:
  platform::Preferences* prefs_;
};

}  // namespace nelvo
