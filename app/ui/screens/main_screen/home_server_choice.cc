/*
 * Narrows a list of shared server rows to one choice. The fleet is meant to come from
 * connectableFleet, which drops null and inactive rows; the pickers then dereference or return
 * rows without checking them again. One path walks a fixed order of known ids, the other filters
 * by country, id, session failure and health before drawing an index. No state is kept apart from
 * the random engine.
 */
#include "ui/screens/main_screen/home_server_choice.h"

#include <algorithm>
#include <random>

#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

// An absent or empty id matches nothing, so callers can chain lookups without testing their ids
// first.
VpnServerRow findById(const VpnServerRows& fleet, const std::optional<std::string>& id) {
  if (!id || id->empty()) return nullptr;
  for (const auto& s : fleet)
    if (s && s->id == *id) return s;
  return nullptr;
}

std::string upperCode(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Applies `keep` unless it would leave nothing.
void narrow(VpnServerRows& candidates, const std::function<bool(const VpnServer&)>& keep) {
  VpnServerRows kept;
  for (const auto& s : candidates)
    if (keep(*s)) kept.push_back(s);
  if (!kept.empty()) candidates = std::move(kept);
}

}  // namespace

VpnServerRows HomeServerChoice::connectableFleet(const VpnServerRows& servers) {
  VpnServerRows out;
  for (const auto& s : servers)
    if (s && s->isActive) out.push_back(s);
  return out;
}

// In the connected view the selected row wins over the last server, even when the fleet no longer
// lists it. Otherwise ids are tried as last, panel, selected, then the first row; an empty fleet
// gives null.
VpnServerRow HomeServerChoice::_resolveLastServer(const HomeServerChoiceInput& in, bool connectedView) {
  const std::optional<std::string> selectedId =
      in.selectedRow ? std::optional<std::string>(in.selectedRow->id) : std::nullopt;
  if (connectedView) {
    if (auto s = findById(in.fleet, in.panelServerId ? in.panelServerId : selectedId)) return s;
    if (in.selectedRow) return in.selectedRow;
  }
  if (auto s = findById(in.fleet, in.lastServerId)) return s;
  if (auto s = findById(in.fleet, in.panelServerId)) return s;
  if (auto s = findById(in.fleet, selectedId)) return s;
  return in.fleet.empty() ? nullptr : in.fleet.front();
}

VpnServerRow HomeServerChoice::_currentOrLastServer(const HomeServerChoiceInput& in) {
  if (auto s = findById(in.fleet, in.panelServerId)) return s;
  if (in.selectedRow) {
    if (auto s = findById(in.fleet, in.selectedRow->id)) return s;
    return in.selectedRow;
  }
  return _resolveLastServer(in, false);
}

// Code " de " gives "DE"; code "xx" with country " Germany " gives "germany".
std::optional<std::string> HomeServerChoice::_countryKey(const VpnServer& server) {
  if (server.countryCode) {
    std::string code = upperCode(text::trim(*server.countryCode));
    if (!code.empty() && code != "XX") return code;
  }
  std::string country = text::lower(text::trim(server.country));
  if (!country.empty()) return country;
  return std::nullopt;
}

// Each wish is dropped if it would empty the list, so a non-empty fleet yields a server. With rows
// DE, DE and FR and avoided key "DE", FR remains; with DE rows alone, they stay. The avoided key
// must have the form _countryKey returns, since case is not folded here.
VpnServerRow HomeServerChoice::_pickRandomServer(const VpnServerRows& fleet,
                                                 const std::optional<std::string>& avoidCountryKey,
                                                 const std::optional<std::string>& avoidId,
                                                 const SessionFailedPredicate& isSessionFailed,
                                                 const RandomIndexSource& random) {
  VpnServerRows candidates = fleet;
  if (candidates.empty()) return nullptr;
  if (candidates.size() == 1) return candidates.front();

  const std::string avoidKey = avoidCountryKey ? text::trim(*avoidCountryKey) : std::string();
  if (!avoidKey.empty()) {
    narrow(candidates, [&](const VpnServer& s) {
      auto key = _countryKey(s);
      return key && *key != avoidKey;
    });
  }
  if (avoidId && !avoidId->empty()) narrow(candidates, [&](const VpnServer& s) { return s.id != *avoidId; });
  if (isSessionFailed) narrow(candidates, [&](const VpnServer& s) { return !isSessionFailed(s.id); });

  VpnServerRows healthy, notUnhealthy;
  for (const auto& s : candidates) {
    if (s->healthOk == true) healthy.push_back(s);
    if (s->healthOk != false) notUnhealthy.push_back(s);
  }
  const VpnServerRows& pool = !healthy.empty() ? healthy : !notUnhealthy.empty() ? notUnhealthy : candidates;
  const std::size_t index = random(pool.size());
  // Clamped so that a source returning its bound or more still lands on the last row.
  return pool[std::min(index, pool.size() - 1)];
}

RandomIndexSource HomeServerChoice::systemRandom() {
  return [](std::size_t bound) {
    static std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(engine);
  };
}

}  // namespace nelvo
