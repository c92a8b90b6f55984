/*
 * Turns a list of server rows into what a picker shows: ordered rows, country groups, search hits,
 * status lines and the header badge. Both grouping paths end in groupBy, which takes the group key
 * and partner test as functions: the plain path computes them per row, the index looks them up.
 * The index works through its rows twice, group facts first and lower-cased fields second, in
 * timed slices or in one go when a search or grouping needs them. Its const methods fill mutable
 * caches without a lock, so calls on one index must not run at the same time on different threads.
 */
#include "ui/server_picker/server_picker_controller.h"

#include <glib.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/services/account/signup_router.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/utils/country_utils.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"

namespace nelvo {

std::string ServerPickerController::foldCase(const std::string& text) {
  // g_utf8_strdown needs valid UTF-8, so other bytes take the text::lower route. Because a length
  // is passed, text with an embedded NUL fails this check too.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text::lower(text);
  gchar* folded = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(folded);
  // GLib allocated the result, so it is released with g_free once out holds a copy.
  g_free(folded);
  return out;
}

bool ServerPickerController::isPartner(const VpnServer& server) {
  // Asked of every row when a list is ordered: the row's texts are read in
  // place, not copied into optional strings and folded.
  return PartnerCatalog::isPartnerSource(server.source ? std::string_view(*server.source) : std::string_view()) ||
         PartnerCatalog::isPartnerAlias(std::string_view(server.alias));
}

// A stable partition in two passes: rows A, P1, B, P2 with partners P1 and P2 come out as P1, P2,
// A, B.
VpnServerRows ServerPickerController::_partnerFirst(const VpnServerRows& servers) {
  if (servers.size() < 2) return servers;
  // Each row's partner test once: it compares the row's texts.
  std::vector<char> partner;
  partner.reserve(servers.size());
  for (const auto& row : servers) partner.push_back(isPartner(*row) ? 1 : 0);
  VpnServerRows out;
  out.reserve(servers.size());
  for (std::size_t i = 0; i < servers.size(); ++i)
    if (partner[i]) out.push_back(servers[i]);
  for (std::size_t i = 0; i < servers.size(); ++i)
    if (!partner[i]) out.push_back(servers[i]);
  return out;
}

// Availability outranks partnership: active partners, other active rows, inactive partners, other
// inactive rows. Within each of the four blocks the list order is kept.
VpnServerRows ServerPickerController::orderAvailableFirst(const VpnServerRows& servers) {
  VpnServerRows active, inactive;
  for (const auto& row : servers) (row->isActive ? active : inactive).push_back(row);
  VpnServerRows out = _partnerFirst(active);
  // The loop keeps the temporary list alive until it ends, so its rows can be moved out instead of
  // copied.
  for (auto& row : _partnerFirst(inactive)) out.push_back(std::move(row));
  return out;
}

// A two-character code gives an upper-case key (" de " becomes "DE"); anything else falls back to
// the folded country name (" Germany " becomes "germany"), then to the unknown key. Rows with code
// "DE" and rows with no code but the country "Germany" therefore land in separate groups.
std::string ServerPickerController::countryGroupKey(const VpnServer& server) {
  const std::string code = text::trim(server.countryCode.value_or(""));
  // The length is counted in characters, not bytes, and validation comes first because the GLib
  // calls after it expect valid UTF-8.
  if (!code.empty() && g_utf8_validate(code.data(), static_cast<gssize>(code.size()), nullptr) &&
      g_utf8_strlen(code.data(), static_cast<gssize>(code.size())) == 2) {
    gchar* upper = g_utf8_strup(code.data(), static_cast<gssize>(code.size()));
    std::string key(upper);
    g_free(upper);
    return key;
  }
  std::string name = foldCase(text::trim(server.country));
  return name.empty() ? std::string(kUnknownGroupKey) : name;
}

std::vector<VpnServerCountryGroup> ServerPickerController::groupVpnServersByCountry(const VpnServerRows& servers) {
  return groupBy(servers, countryGroupKey, isPartner);
}

// Buckets rows by key in order of first appearance, puts partners first inside each bucket, then
// sorts the buckets: those holding a partner first, and by folded name within each half.
std::vector<VpnServerCountryGroup> ServerPickerController::groupBy(
    const VpnServerRows& servers, const std::function<std::string(const VpnServer&)>& keyOf,
    const std::function<bool(const VpnServer&)>& partner) {
  // Does the work of _partnerFirst with the test that was passed in, so an indexed grouping uses
  // its stored answers.
  auto partnerFirst = [&](const VpnServerRows& rows) {
    if (rows.size() < 2) return rows;
    VpnServerRows out;
    out.reserve(rows.size());
    for (const auto& row : rows)
      if (partner(*row)) out.push_back(row);
    for (const auto& row : rows)
      if (!partner(*row)) out.push_back(row);
    return out;
  };
  std::vector<VpnServerCountryGroup> groups;
  if (servers.empty()) return groups;
  std::unordered_map<std::string, std::size_t> bucketOf;
  for (const auto& row : servers) {
    std::string key = keyOf(*row);
    // The map gets a copy of the key, since the original is moved into the group below. The stored
    // value is the position the new group is about to take: with two groups open, a new key maps
    // to 2 and push_back places its group there.
    auto [it, opened] = bucketOf.try_emplace(key, groups.size());
    if (opened) {
      // The first row of a bucket names the group; other spellings in later rows with the same key
      // are ignored.
      std::string name = text::trim(row->country);
      groups.push_back({std::move(key), name.empty() ? std::string(kUnknownGroupName) : std::move(name), {}});
    }
    groups[it->second].servers.push_back(row);
  }
  struct Sortable {
    bool partner;
    std::string folded;
    VpnServerCountryGroup group;
  };
  std::vector<Sortable> sortable;
  sortable.reserve(groups.size());
  for (auto& g : groups) {
    g.servers = partnerFirst(g.servers);
    // Partners were just moved to the front, so testing the first row tells whether the group
    // holds one at all.
    const bool holdsPartner = !g.servers.empty() && partner(*g.servers.front());
    std::string folded = foldCase(g.country);
    sortable.push_back({holdsPartner, std::move(folded), std::move(g)});
  }
  // Names that compare equal keep the order in which their groups first appeared.
  std::stable_sort(sortable.begin(), sortable.end(), [](const Sortable& a, const Sortable& b) {
    if (a.partner != b.partner) return a.partner;
    return a.folded < b.folded;
  });
  // The groups were moved into sortable, so the emptied shells are dropped before the sorted ones
  // are put back.
  groups.clear();
  for (auto& s : sortable) groups.push_back(std::move(s.group));
  return groups;
}

// Prepares every row before returning, unlike deferred(). facts_ keeps bare row pointers, so rows_
// has to hold the list for as long as the index lives.
ServerSearchIndex::ServerSearchIndex(VpnServerRows rows)
    : rows_(std::make_shared<const VpnServerRows>(std::move(rows))) {
  prepareFacts();
  prepareFields();
}

// A default-constructed index has no list. Handing out a static empty one spares callers a null
// check and makes such an index count as prepared.
const VpnServerRows& ServerSearchIndex::rows() const {
  static const VpnServerRows none;
  return rows_ ? *rows_ : none;
}

ServerSearchIndex ServerSearchIndex::deferred(VpnServerRows rows) {
  ServerSearchIndex index;
  index.rows_ = std::make_shared<const VpnServerRows>(std::move(rows));
  return index;
}

bool ServerSearchIndex::prepare(std::int64_t untilUs) const {
  // The clock is read every few rows: a row costs microseconds.
  constexpr std::size_t kRowsBetweenReads = 16;
  if (factsReady_ == 0) facts_.reserve(rows().size());
  if (fieldsReady_ == 0) fields_.reserve(rows().size());
  // One batch runs even if the deadline has already passed, so repeated calls always get further.
  // A step is one row's facts or one row's fields: 100 rows need 200 steps, which is 13 batches of
  // up to 16.
  do {
    for (std::size_t i = 0; i < kRowsBetweenReads && !prepared(); ++i) {
      if (factsReady_ < rows().size()) prepareFactsOfNextRow();
      else prepareFieldsOfNextRow();
    }
  } while (!prepared() && g_get_monotonic_time() < untilUs);
  finishPreparing();
  return prepared();
}

// An id is a position in texts_, so it stays valid while the vector grows. Adding "germany",
// "berlin", "germany" returns 0, 1, 0. This works only while textIds_ is still filled, that is,
// before finishPreparing drops it.
std::uint32_t ServerSearchIndex::textId(std::string text) const {
  auto [it, added] = textIds_.try_emplace(std::move(text), static_cast<std::uint32_t>(texts_.size()));
  if (added) texts_.push_back(it->first);
  return it->second;
}

// Callers must check that a row is left, as the index is not tested here. The counter moves on
// before the work, so the comparison below becomes true on the last row.
void ServerSearchIndex::prepareFactsOfNextRow() const {
  const auto& row = rows()[factsReady_++];
  facts_.push_back({row.get(), textId(ServerPickerController::countryGroupKey(*row)),
                    ServerPickerController::isPartner(*row)});
  // Sorted once, by address, for the binary search in factsOf. std::less is used because a plain <
  // between pointers to unrelated objects has no guaranteed order.
  if (factsReady_ == rows().size())
    std::sort(facts_.begin(), facts_.end(),
              [](const Facts& a, const Facts& b) { return std::less<const VpnServer*>()(a.row, b.row); });
}

const ServerSearchIndex::Facts* ServerSearchIndex::factsOf(const VpnServer& row) const {
  // Until the last row is done the facts are in list order, and a binary search over them would
  // give wrong answers.
  if (factsReady_ != rows().size()) return nullptr;
  auto it = std::lower_bound(facts_.begin(), facts_.end(), &row,
                             [](const Facts& f, const VpnServer* r) { return std::less<const VpnServer*>()(f.row, r); });
  // lower_bound only finds the first address not below the one sought, so the match has to be
  // confirmed. Rows are told apart by address: an equal copy of a row is not found.
  return it != facts_.end() && it->row == &row ? &*it : nullptr;
}

std::string_view ServerSearchIndex::addressOf(std::size_t i) const {
  const std::uint32_t from = i == 0 ? 0 : fields_[i - 1].addressEnd;
  return std::string_view(addresses_).substr(from, fields_[i].addressEnd - from);
}

void ServerSearchIndex::prepareFieldsOfNextRow() const {
  const auto& row = rows()[fieldsReady_++];
  // The address is appended before the size is recorded as its end. A row without an address adds
  // nothing, which leaves it an empty range.
  addresses_ += ServerPickerController::foldCase(row->ipAddress.value_or(""));
  fields_.push_back({textId(ServerPickerController::foldCase(row->country)),
                     textId(ServerPickerController::foldCase(row->city.value_or(""))),
                     static_cast<std::uint32_t>(addresses_.size())});
}

void ServerSearchIndex::finishPreparing() const {
  // Does nothing until both passes are complete, and nothing again once the lookup has been
  // emptied, so every preparing path may call it.
  if (!prepared() || textIds_.empty()) return;
  // Every row points at its texts now; the lookup that found them is not
  // needed again.
  textIds_ = {};
  texts_.shrink_to_fit();
  addresses_.shrink_to_fit();
}

// Picks up where a sliced prepare() stopped, so no row is worked out twice.
void ServerSearchIndex::prepareFacts() const {
  if (factsReady_ == rows().size()) return;
  facts_.reserve(rows().size());
  while (factsReady_ < rows().size()) prepareFactsOfNextRow();
  finishPreparing();
}

// A search can complete the fields while facts are still outstanding; finishPreparing then leaves
// textIds_ in place for the facts to come.
void ServerSearchIndex::prepareFields() const {
  if (fieldsReady_ == rows().size()) return;
  fields_.reserve(rows().size());
  while (fieldsReady_ < rows().size()) prepareFieldsOfNextRow();
  finishPreparing();
}

std::unordered_map<std::string, VpnServerRow> ServerSearchIndex::Search::rowsAmong(
    const std::vector<std::string>& ids) const {
  std::unordered_map<std::string, VpnServerRow> found;
  if (ids.empty()) return found;
  // The views borrow the caller's strings, which is fine because the set does not outlive this
  // call.
  const std::unordered_set<std::string_view> wanted(ids.begin(), ids.end());
  // Ids with no row in this search are simply absent from the result; if two rows share an id, the
  // first one is kept.
  for (const auto& row : rows())
    if (wanted.count(row->id)) found.emplace(row->id, row);
  return found;
}

// Needs only the facts, so grouping does not trigger the lower-casing of search fields. Rows that
// are not from this index are still grouped, with key and partner test computed on the spot.
std::vector<VpnServerCountryGroup> ServerSearchIndex::group(const VpnServerRows& rows) const {
  prepareFacts();
  auto keyOf = [this](const VpnServer& s) {
    const Facts* facts = factsOf(s);
    return facts ? texts_[facts->key] : ServerPickerController::countryGroupKey(s);
  };
  auto partner = [this](const VpnServer& s) {
    const Facts* facts = factsOf(s);
    return facts ? facts->partner : ServerPickerController::isPartner(s);
  };
  return ServerPickerController::groupBy(rows, keyOf, partner);
}

// Remembers one search, matched on the exact query text. Callers share ownership, so a result they
// hold stays usable after a later query replaces it here.
std::shared_ptr<const ServerSearchIndex::Search> ServerSearchIndex::search(const std::string& query) const {
  if (lastSearch_ && lastSearch_->query == query) return lastSearch_;
  auto found = std::make_shared<Search>();
  found->query = query;
  // An empty query shares the index's own list. Without a list an empty one is made, so held is
  // never null.
  found->held = query.empty() && rows_ ? rows_ : std::make_shared<const VpnServerRows>(filter(query));
  lastSearch_ = found;
  return lastSearch_;
}

std::shared_ptr<const ServerSearchIndex::Groups> ServerSearchIndex::searchGroups(const std::string& query,
                                                                                 const std::string& leftOutId) const {
  // The kept grouping is valid only for the same query and the same left-out id.
  if (lastGroups_ && lastGroupsQuery_ == query && lastGroupsLeftOut_ == leftOutId) return lastGroups_;
  const auto found = search(query);
  VpnServerRows rows;
  // The row is removed before grouping, so a country whose only row is left out gets no group.
  rows.reserve(found->rows().size());
  for (const auto& row : found->rows())
    if (leftOutId.empty() || row->id != leftOutId) rows.push_back(row);
  lastGroups_ = std::make_shared<const Groups>(group(rows));
  lastGroupsQuery_ = query;
  lastGroupsLeftOut_ = leftOutId;
  return lastGroups_;
}

VpnServerRows ServerSearchIndex::filter(const std::string& query) const {
  if (query.empty()) return rows();
  prepareFields();
  // Folded the same way as the stored texts, so the comparison ignores case: "BER" finds the city
  // "Berlin".
  const std::string needle = ServerPickerController::foldCase(query);
  VpnServerRows out;
  // Each address is tested on its own rather than searching addresses_ as a whole, where a match
  // could span two neighbouring rows.
  for (std::size_t i = 0; i < rows().size(); ++i) {
    const auto& f = fields_[i];
    if (text::contains(texts_[f.country], needle) || text::contains(texts_[f.city], needle) ||
        text::contains(addressOf(i), needle))
      out.push_back(rows()[i]);
  }
  return out;
}

// Builds a full index for a single query and then discards it; for repeated queries on one list,
// keep a ServerSearchIndex.
VpnServerRows ServerPickerController::filterVpnServersByCountry(const VpnServerRows& servers,
                                                                const std::string& query) {
  if (query.empty()) return servers;
  return ServerSearchIndex(servers).filter(query);
}

std::optional<std::string> ServerPickerController::resolveExpandedCountryKey(
    const std::optional<std::string>& currentKey, const std::vector<VpnServerCountryGroup>& groups,
    const std::string& query) {
  // A search narrowed to one country with several servers opens that country, whatever was open
  // before. Otherwise the current key is returned unchanged, even if no group has it.
  if (!query.empty() && groups.size() == 1 && groups.front().servers.size() > 1) return groups.front().key;
  return currentKey;
}

// At most one country is expanded: tapping the open one closes it, tapping another replaces it.
std::optional<std::string> ServerPickerController::toggleExpandedCountryKey(
    const std::optional<std::string>& currentKey, const std::string& tappedKey) {
  if (currentKey && *currentKey == tappedKey) return std::nullopt;
  return tappedKey;
}

// Inactive wins over a configuration issue, so the issue set is consulted only for active servers.
std::string ServerPickerController::unavailableStatusLabel(const AppLocalizations& l, bool isActive,
                                                           const std::string& serverId) {
  if (!isActive) return l.inactive();
  if (StandardizedConfigCacheService::hasConfigIssues(serverId)) return l.configIssue();
  return l.temporarilyDisabled();
}

// The first matching state wins: unavailable, connected, connecting, available. isPaused counts
// only when connected, and changes the kind but not the label; isSwitching counts only while
// connecting.
ServerPickerListRowDisplay ServerPickerController::listRowDisplay(const AppLocalizations& l, bool isActive,
                                                                  bool isConnected, bool isConnecting,
                                                                  bool isUnavailable, bool isPaused, bool isSwitching,
                                                                  const std::string& serverId) {
  using Kind = ServerPickerListStatusKind;
  if (isUnavailable) return {unavailableStatusLabel(l, isActive, serverId), Kind::unavailable, false, false};
  if (isConnected) return {l.connectedTo(), isPaused ? Kind::paused : Kind::connected, true, false};
  if (isConnecting) {
    if (isSwitching) return {l.switchingGeneric(), Kind::switching, true, true};
    return {l.connectingTo(), Kind::connecting, true, true};
  }
  return {l.available(), Kind::available, false, false};
}

// The order of the tests matters. The current target stays enabled even if it is inactive, any
// other inactive server is disabled, and a running session overrides serverListDisabled.
bool ServerPickerController::isTileDisabled(bool isCurrentTarget, bool vpnSessionActive, const VpnServer& server,
                                            bool serverListDisabled) {
  if (isCurrentTarget) return false;
  if (!server.isActive) return true;
  if (vpnSessionActive) return false;
  return serverListDisabled;
}

// Returns the first match, or a null row that the caller has to check for.
VpnServerRow ServerPickerController::findServerInCatalog(const VpnServerRows& servers, const std::string& id) {
  for (const auto& row : servers)
    if (row->id == id) return row;
  return nullptr;
}

std::optional<ActiveServerBadgeInfo> ServerPickerController::resolveActiveServerBadge(
    const std::optional<std::string>& serverId, const VpnServerRows& servers, bool vpnSessionActive) {
  if (!vpnSessionActive || !serverId) return std::nullopt;
  // Only the id passed in is trimmed; the row ids are compared as they are.
  const std::string id = text::trim(*serverId);
  if (id.empty()) return std::nullopt;
  const VpnServerRow row = findServerInCatalog(servers, id);
  if (!row) return std::nullopt;
  std::string label = text::trim(CountryUtils::getServerDisplayLabel(row->city, row->country));
  // Keeps the promise that a badge's label is never empty: a blank one means no badge.
  if (label.empty()) return std::nullopt;
  return ActiveServerBadgeInfo{std::move(label)};
}

bool ServerPickerController::isVpnSessionActive(VpnStage stage) {
  return isTunnelUpStage(stage);
}

// Looks at isActive alone, so an active server with a configuration issue is counted.
std::size_t ServerPickerController::countAvailableServers(const VpnServerRows& servers) {
  return static_cast<std::size_t>(
      std::count_if(servers.begin(), servers.end(), [](const VpnServerRow& r) { return r->isActive; }));
}

}  // namespace nelvo
