#pragma once
// The logic both server pickers (the desktop edge panel and the selection
// sheet) share: ordering, grouping by country, search, which country is
// expanded, a row's status line, whether a tile is disabled and the header's
// active-server badge. Static and pure; it reads only the partner test, the
// configuration-issue set and the catalogue handed in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/services/cache/server_list_store.h"
#include "core/services/vpn/vpn_connection_state.h"

namespace nelvo {

class AppLocalizations;

// One country section of a picker.
struct VpnServerCountryGroup {
  std::string key;
  std::string country;
  // Never empty; not changed after the group is built.
  VpnServerRows servers;
  // The header takes its flag, address line and signal level from it.
  const VpnServer& primary() const { return *servers.front(); }
};

enum class ServerPickerListStatusKind { available, connected, connecting, paused, switching, unavailable };

struct ServerPickerListRowDisplay {
  std::string label;
  ServerPickerListStatusKind kind = ServerPickerListStatusKind::available;
  bool highlighted = false;
  bool showSpinner = false;
  bool operator==(const ServerPickerListRowDisplay&) const = default;
};

struct ActiveServerBadgeInfo {
  std::string label;  // never empty
  bool operator==(const ActiveServerBadgeInfo&) const = default;
};

// Lower-cased search fields of a list, prepared once so a keystroke only
// compares texts. A query is a plain substring, never a pattern.
class ServerSearchIndex {
 public:
  ServerSearchIndex() = default;
  explicit ServerSearchIndex(VpnServerRows rows);
  // An index over `rows` whose lower-cased fields and group facts are
  // worked out later: a slice at a time by prepare(), or what is left at
  // once by the first search or grouping that needs them. Opening a picker
  // over thousands of servers then does not fold them all in one round.
  static ServerSearchIndex deferred(VpnServerRows rows);
  // Prepares rows until the monotonic clock passes `untilUs` (at least one
  // row); true when every row is prepared.
  bool prepare(std::int64_t untilUs) const;
  bool prepared() const { return factsReady_ == rows().size() && fieldsReady_ == rows().size(); }
  const VpnServerRows& rows() const;
  // The rows whose country, city or address contains the lower-cased query,
  // in list order; an empty query gives the whole list.
  VpnServerRows filter(const std::string& query) const;
  // groupVpnServersByCountry of rows of this list, with each row's group key
  // and partner test worked out once.
  std::vector<VpnServerCountryGroup> group(const VpnServerRows& rows) const;

  // What a search shows: the filtered rows (as `filter`). The last search
  // and the last grouping are kept, so a tap, a favourite or a reopening
  // that keeps the search does not filter and group thousands of servers
  // again; a new list comes with a new index, and so with nothing kept.
  struct Search {
    std::string query;
    // The whole list (an empty query) is the index's own, not a copy.
    std::shared_ptr<const VpnServerRows> held;
    const VpnServerRows& rows() const { return *held; }
    // The rows among `ids`, by id. Favourites are a handful of the
    // thousands of rows: only those are hashed and held, and only while the
    // caller needs them.
    std::unordered_map<std::string, VpnServerRow> rowsAmong(const std::vector<std::string>& ids) const;
  };
  std::shared_ptr<const Search> search(const std::string& query) const;
  // The country groups of the search's rows without the row `leftOutId`
  // (none left out when it is empty).
  using Groups = std::vector<VpnServerCountryGroup>;
  std::shared_ptr<const Groups> searchGroups(const std::string& query, const std::string& leftOutId = {}) const;

 private:
  mutable std::shared_ptr<const Search> lastSearch_;
  mutable std::shared_ptr<const Groups> lastGroups_;
  mutable std::string lastGroupsQuery_, lastGroupsLeftOut_;
  // Countries, cities and group keys repeat across thousands of rows: each
  // distinct text is held once in texts_ and the rows point at it.
  mutable std::vector<std::string> texts_;
  // Finds a text already held while rows are being prepared; dropped once
  // every row is.
  mutable std::unordered_map<std::string, std::uint32_t> textIds_;
  std::uint32_t textId(std::string text) const;
  // A few bytes a row, flat: thousands of rows in nodes of a map, or each
  // with a text object of its own, took several times that.
  struct Facts {
    const VpnServer* row = nullptr;
    std::uint32_t key = 0;  // in texts_
    bool partner = false;
  };
  struct Fields {
    std::uint32_t country = 0, city = 0;  // in texts_, lower case
    // The row's lower-cased address ends here in addresses_, and starts
    // where the row before it ends.
    std::uint32_t addressEnd = 0;
  };
  // The facts of `row`, once every row has them; null for a row of another list.
  const Facts* factsOf(const VpnServer& row) const;
  std::string_view addressOf(std::size_t i) const;
  // The group facts come first: the list's first build groups the rows,
  // only a search needs their lower-cased fields.
  void prepareFacts() const;
  void prepareFields() const;
  void prepareFactsOfNextRow() const;
  void prepareFieldsOfNextRow() const;
  void finishPreparing() const;
  // Shared with the search of an empty query; null for no rows.
  std::shared_ptr<const VpnServerRows> rows_;
  // Rows [0, factsReady_) have their facts, [0, fieldsReady_) their fields.
  mutable std::size_t factsReady_ = 0;
  mutable std::size_t fieldsReady_ = 0;
  // In list order while they are prepared, then by row for look-ups.
  mutable std::vector<Facts> facts_;
  mutable std::vector<Fields> fields_;
  mutable std::string addresses_;
};

class ServerPickerController {
 public:
  static constexpr const char* kUnknownGroupKey = "_unknown";
  static constexpr const char* kUnknownGroupName = "Unknown";

  static VpnServerRows orderAvailableFirst(const VpnServerRows& servers);
  static VpnServerRows _partnerFirst(const VpnServerRows& servers);
  static std::vector<VpnServerCountryGroup> groupVpnServersByCountry(const VpnServerRows& servers);
  static std::string countryGroupKey(const VpnServer& server);
  static VpnServerRows filterVpnServersByCountry(const VpnServerRows& servers, const std::string& query);
  static std::optional<std::string> resolveExpandedCountryKey(const std::optional<std::string>& currentKey,
                                                              const std::vector<VpnServerCountryGroup>& groups,
                                                              const std::string& query);
  static std::optional<std::string> toggleExpandedCountryKey(const std::optional<std::string>& currentKey,
                                                             const std::string& tappedKey);
  static ServerPickerListRowDisplay listRowDisplay(const AppLocalizations& l, bool isActive, bool isConnected,
                                                   bool isConnecting, bool isUnavailable, bool isPaused,
                                                   bool isSwitching, const std::string& serverId);
  static std::string unavailableStatusLabel(const AppLocalizations& l, bool isActive, const std::string& serverId);
  static bool isTileDisabled(bool isCurrentTarget, bool vpnSessionActive, const VpnServer& server,
                             bool serverListDisabled);
  static std::optional<ActiveServerBadgeInfo> resolveActiveServerBadge(const std::optional<std::string>& serverId,
                                                                       const VpnServerRows& servers,
                                                                       bool vpnSessionActive);
  static VpnServerRow findServerInCatalog(const VpnServerRows& servers, const std::string& id);
  static bool isVpnSessionActive(VpnStage stage);
  static std::size_t countAvailableServers(const VpnServerRows& servers);

  static bool isPartner(const VpnServer& server);
  // The grouping with the group key and partner test given.
  static std::vector<VpnServerCountryGroup> groupBy(const VpnServerRows& servers,
                                                    const std::function<std::string(const VpnServer&)>& keyOf,
                                                    const std::function<bool(const VpnServer&)>& partner);
  // Unicode lower case of user-facing text (ASCII only when it is not UTF-8).
  static std::string foldCase(const std::string& text);
};

}  // namespace nelvo
