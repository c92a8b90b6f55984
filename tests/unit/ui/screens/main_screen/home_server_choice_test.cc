/*
 * Checks how a server is picked at random, how a row gets its country key, and which server counts
 * as the last or current one. The pick takes its random source as a function of the candidate
 * count, so the tests feed it fixed indexes and gather the full set of possible results instead of
 * sampling. The avoided country is compared by key; health and failed sessions then narrow what
 * remains. The other tests compare single calls with fixed results.
 */
#include "ui/screens/main_screen/home_server_choice.h"

#include <gtest/gtest.h>

#include <set>

namespace nelvo {
namespace {

VpnServerRow choiceRow(std::string id, std::string country, std::optional<std::string> code,
                 std::optional<bool> health = true, bool active = true) {
  auto s = std::make_shared<VpnServer>();
  s->id = std::move(id);
  s->country = std::move(country);
  s->countryCode = std::move(code);
  s->healthOk = health;
  s->isActive = active;
  return s;
}

// Every index the pick could take, each in its own run.
std::set<std::string> everyPick(const VpnServerRows& fleet, std::optional<std::string> avoidKey,
                                std::optional<std::string> avoidId, SessionFailedPredicate failed = {}) {
  std::set<std::string> ids;
  std::size_t bound = 0;
  // The first run is a probe: the injected source stores the number of candidates it is offered
  // and returns index 0, which is valid for any non-empty list.
  auto first = HomeServerChoice::_pickRandomServer(fleet, avoidKey, avoidId, failed, [&](std::size_t b) {
    bound = b;
    return std::size_t{0};
  });
  if (bound == 0 && first) ids.insert(first->id);  // a single candidate needs no draw
  // With a bound of 2, two more runs return index 0 and then index 1, and the set collects the id
  // found by each.
  for (std::size_t i = 0; i < bound; ++i) {
    auto s = HomeServerChoice::_pickRandomServer(fleet, avoidKey, avoidId, failed, [i](std::size_t) { return i; });
    if (s) ids.insert(s->id);
  }
  return ids;
}

using Ids = std::set<std::string>;

TEST(HomeServerChoice, RandomPickRules) {
  // Three spellings of one code, equal only because the key is trimmed and upper-cased. Without
  // the trim, " DE " would pass as another country, and de-3 would be the only pick in the case
  // with only German servers.
  auto de1 = choiceRow("de-1", "Germany", "de");
  auto de2 = choiceRow("de-2", "Germany", "DE");
  auto de3 = choiceRow("de-3", "Germany", " DE ");
  auto fr1 = choiceRow("fr-1", "France", "FR");
  auto fr2 = choiceRow("fr-2", "France", "FR");
  auto frUnknown = choiceRow("fr-u", "France", "FR", std::nullopt);
  auto frSick = choiceRow("fr-s", "France", "FR", false);
  auto noCode = choiceRow("nl-1", " Netherlands ", "xx");

  struct Case {
    const char* what;
    VpnServerRows fleet;
    std::optional<std::string> avoidKey, avoidId;
    SessionFailedPredicate failed;
    Ids expected;
  } cases[] = {
      {"another country than the current one", {de1, de2, fr1, fr2}, "DE", "de-1", {}, {"fr-1", "fr-2"}},
      {"only German servers: another German one", {de1, de2, de3}, "DE", "de-1", {}, {"de-2", "de-3"}},
      {"one active server even when current", {de1}, "DE", "de-1", {}, {"de-1"}},
      {"inactive rows are not in the fleet", HomeServerChoice::connectableFleet({de1, choiceRow("fr-x", "France", "FR", true, false)}),
       "DE", "de-1", {}, {"de-1"}},
      {"session-failed servers avoided", {de1, fr1, fr2}, "DE", "de-1",
       [](const std::string& id) { return id == "fr-1"; }, {"fr-2"}},
      {"every candidate failed: all stay", {de1, fr1, fr2}, "DE", "de-1",
       [](const std::string&) { return true; }, {"fr-1", "fr-2"}},
      {"healthy ones first", {de1, fr1, frUnknown, frSick}, "DE", std::nullopt, {}, {"fr-1"}},
      {"unknown health only without a healthy one", {de1, frUnknown, frSick}, "DE", std::nullopt, {}, {"fr-u"}},
      {"all unhealthy: all remaining", {de1, frSick, choiceRow("fr-t", "France", "FR", false)}, "DE", std::nullopt, {},
       {"fr-s", "fr-t"}},
      {"country name is the key without a code", {de1, noCode}, "DE", std::nullopt, {}, {"nl-1"}},
      {"no avoided country: only the id is avoided", {de1, de2}, std::nullopt, "de-1", {}, {"de-2"}},
      {"blank avoided key is no key", {de1, fr1}, "  ", "de-1", {}, {"fr-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(everyPick(c.fleet, c.avoidKey, c.avoidId, c.failed), c.expected);
  }
  // everyPick would turn a null result into an empty set, so the empty fleet is checked directly
  // for the null row.
  EXPECT_EQ(HomeServerChoice::_pickRandomServer({}, std::nullopt, std::nullopt, {}, HomeServerChoice::systemRandom()),
            nullptr);
}

TEST(HomeServerChoice, CountryKey) {
  EXPECT_EQ(HomeServerChoice::_countryKey(*choiceRow("a", "Germany", " de ")), "DE");
  // "Xx" counts as no code in mixed case too, so the key falls back to the trimmed, lower-cased
  // country name.
  EXPECT_EQ(HomeServerChoice::_countryKey(*choiceRow("a", " Germany ", "Xx")), "germany");
  EXPECT_EQ(HomeServerChoice::_countryKey(*choiceRow("a", "Germany", std::nullopt)), "germany");
  EXPECT_EQ(HomeServerChoice::_countryKey(*choiceRow("a", "  ", "")), std::nullopt);
}

TEST(HomeServerChoice, LastServerResolution) {
  auto a = choiceRow("a", "Austria", "AT"), b = choiceRow("b", "Belgium", "BE"), c = choiceRow("c", "Chile", "CL");
  auto gone = choiceRow("gone", "Gone", "GN");
  // The input lists the fleet, the id of the panel's server, the selected row and the last id, in
  // that order. In this table a selected row outside the fleet is used in the connected view only.
  struct Case {
    const char* what;
    HomeServerChoiceInput in;
    bool connectedView;
    std::string expected;  // "" for none
  } cases[] = {
      {"connected view names the panel's server", {{a, b, c}, "b", nullptr, "c"}, true, "b"},
      {"connected view: the selected row's fleet entry", {{a, b, c}, std::nullopt, b, "c"}, true, "b"},
      {"connected view: the selected row itself when not in the fleet", {{a, b}, "zz", gone, "a"}, true, "gone"},
      {"last id first outside the connected view", {{a, b, c}, "b", a, "c"}, false, "c"},
      {"unknown last id: panel's server", {{a, b, c}, "b", a, "gone"}, false, "b"},
      {"then the selected row", {{a, b, c}, std::nullopt, c, std::nullopt}, false, "c"},
      {"then the first of the fleet", {{a, b, c}, "zz", gone, "gone"}, false, "a"},
      {"empty fleet: none", {{}, std::nullopt, nullptr, "a"}, false, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto s = HomeServerChoice::_resolveLastServer(k.in, k.connectedView);
    EXPECT_EQ(s ? s->id : "", k.expected);
  }
  // The current server: the panel's fleet entry, else the selected row, else the last one.
  EXPECT_EQ(HomeServerChoice::_currentOrLastServer({{a, b, c}, "b", c, "a"})->id, "b");
  // The resolution outside the connected view skips a selected row that is not in the fleet; this
  // call returns it, ahead of the last id.
  EXPECT_EQ(HomeServerChoice::_currentOrLastServer({{a, b, c}, "zz", gone, "a"})->id, "gone");
  EXPECT_EQ(HomeServerChoice::_currentOrLastServer({{a, b, c}, std::nullopt, nullptr, "c"})->id, "c");
}

}  // namespace
}  // namespace nelvo
