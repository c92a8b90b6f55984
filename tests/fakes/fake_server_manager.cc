/*
 * Keeps a server list and a selection in memory and passes changes on in a fixed order: first a
 * commit to the store, then the matching callback. Both load calls go through loadOnce(), and the
 * selection calls end in select(). Whether a server is demoted is asked of the store each time,
 * not remembered here. None of the coroutines awaits anything, so a started one runs straight to
 * its end.
 */
#include "tests/fakes/fake_server_manager.h"

#include <algorithm>
#include <stdexcept>

namespace nelvo::test {

VpnServerRow serverRow(const std::string& id, const std::string& country, const std::string& countryCode) {
  VpnServer s;
  s.id = id;
  s.name = id + " server";
  s.country = country;
  s.countryCode = countryCode;
  return std::make_shared<const VpnServer>(std::move(s));
}

FakeServerManager::FakeServerManager(ServerListStore& store, VpnServerRows rows)
    : list(std::move(rows)), store_(&store) {}

// The time is noted before the scripted errors are looked at, so failed attempts count too. With
// two texts in loadErrors, the first two loads throw and leave the store alone, the third commits
// `list`, and loadTimes holds three entries.
void FakeServerManager::loadOnce() {
  loadTimes.push_back(platform::Clock::current().monotonicNow());
  if (!loadErrors.empty()) {
    std::string text = loadErrors.front();
    loadErrors.pop_front();
    throw std::runtime_error(text);
  }
  ServerListStore::Commit change;
  change.servers = list;
  store_->commit(std::move(change));
  if (callbacks.onServersUpdated) callbacks.onServersUpdated(list);
}

platform::Task<void> FakeServerManager::loadServerList() {
  loadOnce();
  co_return;
}

platform::Task<void> FakeServerManager::refreshIfStale(std::string reason) {
  refreshReasons.push_back(reason);
  loadOnce();
  co_return;
}

platform::Task<void> FakeServerManager::startIntelligentPreloading() {
  ++preloadingCalls;
  co_return;
}

// A null server is a deselection: clearSelected becomes true and the callback receives null.
void FakeServerManager::select(VpnServerRow server) {
  selected_ = server;
  ServerListStore::Commit change;
  change.selected = server;
  change.clearSelected = !server;
  store_->commit(std::move(change));
  if (callbacks.onServerSelected) callbacks.onServerSelected(server);
}

VpnServerRow FakeServerManager::firstHealthy() const {
  for (const auto& row : list)
    if (!store_->isLocallyDemoted(row->id)) return row;
  return nullptr;
}

// A selection that exists is kept even when demoted; replacing it is left to
// guardSelectedServerForConnect().
platform::Task<void> FakeServerManager::ensureInitialSelection() {
  if (!selected_) {
    if (auto first = firstHealthy()) select(first);
  }
  co_return;
}

// The order of `list` decides, not that of `codes`: with rows DE, FR and codes FR, DE, the DE row
// is selected.
platform::Task<void> FakeServerManager::applyOnboardingFavoriteLocations(std::vector<std::string> codes) {
  for (const auto& row : list) {
    if (row->countryCode && std::find(codes.begin(), codes.end(), *row->countryCode) != codes.end()) {
      select(row);
      break;
    }
  }
  co_return;
}

platform::Task<void> FakeServerManager::selectServer(VpnServerRow server, bool) {
  selectCalls.push_back(server ? server->id : "none");
  if (!server || refuseSelections || store_->isLocallyDemoted(server->id)) co_return;
  select(server);
}

platform::Task<bool> FakeServerManager::guardSelectedServerForConnect() {
  ++guardCalls;
  if (guardThrows) throw std::runtime_error("guard failed");
  // firstHealthy() returns null when every row is demoted or the list is empty; the selection is
  // then cleared and the guard answers false.
  if (guardPicks && (!selected_ || store_->isLocallyDemoted(selected_->id))) select(firstHealthy());
  co_return selected_ && !store_->isLocallyDemoted(selected_->id);
}

platform::Task<void> FakeServerManager::applyLocalDemotion(std::string serverId) {
  demoted.push_back(serverId);
  // The store must know of the demotion before firstHealthy() runs, or the same server could be
  // picked again.
  store_->demoteLocally(serverId);
  if (selected_ && selected_->id == serverId) select(firstHealthy());
  co_return;
}

}  // namespace nelvo::test
