/*
 * Exercises the picker's rules for ordering, grouping, searching and labelling server rows,
 * without any widgets. Rows are built from short field lists, run through the static functions of
 * the controller, and reduced to ids or small group views that compare and print easily. The
 * prepared search index is held against the plain functions as its reference, on the same rows and
 * queries. Most checks are tables of pure input and output; the row status test alone needs an app
 * environment and clears the shared config issues before and after itself.
 */
#include "ui/server_picker/server_picker_controller.h"

#include <gtest/gtest.h>

#include "core/services/cache/standardized_config_cache_service.h"
#include "l10n/app_localizations.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {

namespace {

// Filled by position, with trailing fields left to their defaults: a row is active and has no
// partner mark unless a case says so. The mark is either an alias starting with "partner|" or
// "nelvo|", or one of those words as the source.
struct RowFields {
  std::string id;
  std::string country;
  std::optional<std::string> code;
  std::optional<std::string> city;
  std::optional<std::string> ip;
  bool active = true;
  std::string alias;
  std::optional<std::string> source;
};

// The name repeats the id. Rows are shared pointers to const servers, so comparing two rows, or
// two lists of them, asks for the very same objects and not for equal fields.
VpnServerRow pickerRow(RowFields s) {
  VpnServer v;
  v.id = s.id;
  v.name = s.id;
  v.country = s.country;
  v.countryCode = s.code;
  v.city = s.city;
  v.ipAddress = s.ip;
  v.isActive = s.active;
  v.alias = s.alias;
  v.source = s.source;
  return std::make_shared<const VpnServer>(std::move(v));
}

std::vector<std::string> pickerIds(const VpnServerRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r->id);
  return out;
}

// The parts of a country group that the tests compare, with ids in place of rows so that an
// expected value can be written out by hand.
struct GroupView {
  std::string key, country;
  std::vector<std::string> ids;
  bool operator==(const GroupView&) const = default;
};
// GoogleTest picks this up to print a group in a failure; without it the message would show raw
// bytes.
std::ostream& operator<<(std::ostream& os, const GroupView& g) {
  os << g.key << "/" << g.country << "[";
  for (auto& i : g.ids) os << i << " ";
  return os << "]";
}

std::vector<GroupView> view(const std::vector<VpnServerCountryGroup>& groups) {
  std::vector<GroupView> out;
  for (const auto& g : groups) out.push_back({g.key, g.country, pickerIds(g.servers)});
  return out;
}

const AppLocalizations& englishTexts() { return AppLocalizations::forLocale("en"); }

}  // namespace

// Both sorts keep the given order among equals. Active rows b, d, e become d, b, e because d is a
// partner, and the inactive a, c become c, a. The second function looks at partners alone, so the
// inactive c comes before the active d there.
TEST(ServerPickerControllerTest, OrdersActiveRowsFirstAndPartnersFirstInsideEachPart) {
  const VpnServerRows rows{pickerRow({"a", "X", {}, {}, {}, false}), pickerRow({"b", "X"}),
                           pickerRow({"c", "X", {}, {}, {}, false, "partner|c"}), pickerRow({"d", "X", {}, {}, {}, true, "", "nelvo"}),
                           pickerRow({"e", "X"})};
  EXPECT_EQ(pickerIds(ServerPickerController::orderAvailableFirst(rows)), (std::vector<std::string>{"d", "b", "e", "c", "a"}));
  EXPECT_EQ(pickerIds(ServerPickerController::_partnerFirst(rows)), (std::vector<std::string>{"c", "d", "a", "b", "e"}));
  const VpnServerRows one{pickerRow({"p", "X", {}, {}, {}, true, "partner|p"})};
  // Equal pointers: a single row comes back as the same object.
  EXPECT_EQ(ServerPickerController::_partnerFirst(one), one);
  EXPECT_TRUE(ServerPickerController::orderAvailableFirst({}).empty());
}

// A code counts only if it has two letters after trimming, and is then put in capitals. Otherwise
// the trimmed country name in small letters is the key, and a blank name gives "_unknown", as for
// the one-letter code "X". Letters are counted, not bytes: "ελ" takes four bytes in UTF-8 yet is a
// valid code.
TEST(ServerPickerControllerTest, GroupKeyTable) {
  struct Case {
    RowFields fields;
    std::string key;
  } cases[] = {
      {{"1", "Germany", "de"}, "DE"},
      {{"2", "Germany", " DE "}, "DE"},
      {{"3", "Germany", "DEU"}, "germany"},
      {{"4", " Germany ", {}}, "germany"},
      {{"5", "", {}}, "_unknown"},
      {{"6", "  ", "X"}, "_unknown"},
      {{"7", "Österreich", {}}, "österreich"},
      {{"8", "Ελλάδα", "ελ"}, "ΕΛ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.id);
    EXPECT_EQ(ServerPickerController::countryGroupKey(*pickerRow(c.fields)), c.key);
  }
}

// Germany ends up in two groups, since rows with a code use "DE" and the row without one uses
// "germany". Inside a group partners move up, so g4 leads although it came last.
TEST(ServerPickerControllerTest, GroupsByKeyNamesByFirstRowAndSortsPartnersThenNames) {
  const VpnServerRows rows{
      pickerRow({"z1", "Zambia", "ZM"}),
      pickerRow({"g1", "Germany", "de"}),
      pickerRow({"g2", "Germany", {}}),
      pickerRow({"u1", "united kingdom", "GBR"}),
      pickerRow({"a1", "austria", {}}),
      pickerRow({"u2", "United Kingdom", {}}),
      pickerRow({"g3", " Germany", "DE"}),
      pickerRow({"n1", "", {}}),
      pickerRow({"y1", "Yemen", "YE", {}, {}, true, "", "partner"}),
      pickerRow({"g4", "Germany", "DE", {}, {}, true, "nelvo|g4"}),
  };
  // Groups with a partner come first, then the rest; each part is sorted by name without regard to
  // case. The group without a country sorts under its shown name "Unknown", between "united
  // kingdom" and "Zambia", not at the end.
  const std::vector<GroupView> expected{
      // Both groups hold a partner row; Germany before Yemen.
      {"DE", "Germany", {"g4", "g1", "g3"}},
      {"YE", "Yemen", {"y1"}},
      {"austria", "austria", {"a1"}},
      {"germany", "Germany", {"g2"}},
      // "united kingdom" (three-letter code ignored) and "United Kingdom" fall in one bucket.
      {"united kingdom", "united kingdom", {"u1", "u2"}},
      {"_unknown", "Unknown", {"n1"}},
      {"ZM", "Zambia", {"z1"}},
  };
  EXPECT_EQ(view(ServerPickerController::groupVpnServersByCountry(rows)), expected);
  EXPECT_TRUE(ServerPickerController::groupVpnServersByCountry({}).empty());
}

// "Germany" and "GERMANY" have different keys but tie when sorted without regard to case. The
// order of the input must then decide, so both input orders are tried; an unstable sort could let
// the groups swap places.
TEST(ServerPickerControllerTest, GroupsWithEqualNamesKeepTheirFirstAppearanceOrder) {
  for (const bool codeFirst : {true, false}) {
    SCOPED_TRACE(codeFirst);
    VpnServerRows rows{pickerRow({"c", "Germany", "DE"}), pickerRow({"n", "GERMANY", {}})};
    if (!codeFirst) std::swap(rows[0], rows[1]);
    const auto groups = ServerPickerController::groupVpnServersByCountry(rows);
    // Fatal on purpose: the lines below index the groups and would read past the end if there were
    // none.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].servers.front()->id, codeFirst ? "c" : "n");
  }
}

TEST(ServerPickerControllerTest, SearchTable) {
  const VpnServerRows rows{
      pickerRow({"de", "Germany", "DE", "Berlin", "185.12.1.4"}),
      pickerRow({"us", "United States", "US", {}, {}}),
      pickerRow({"fr", "France", "FR", "Paris", "85.1.2.3"}),
      pickerRow({"eg", "مصر", "EG", "القاهرة", {}}),
      pickerRow({"xx", "Smile 😀 (land) 100%", {}, {}, {}}),
  };
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  } cases[] = {
      {"GER", {"de"}},
      {" ger", {}},
      {"185.12", {"de"}},
      {"85.1", {"de", "fr"}},
      {"pAR", {"fr"}},
      {"united", {"us"}},
      {"unitedstates", {}},
      {"%", {"xx"}},
      {"(", {"xx"}},
      {".*", {}},
      {"😀", {"xx"}},
      {"قاهر", {"eg"}},
      {"ü", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(pickerIds(ServerPickerController::filterVpnServersByCountry(rows, c.query)), c.ids);
    EXPECT_EQ(pickerIds(ServerSearchIndex(rows).filter(c.query)), c.ids);
  }
  // An empty query keeps every row in its order, as the same objects.
  EXPECT_EQ(ServerPickerController::filterVpnServersByCountry(rows, ""), rows);
}

// An index groups and searches as the plain functions do, for its whole
// list, a part of it and rows of another list, whether it prepared its rows
// at once or a slice at a time.
TEST(ServerPickerControllerTest, IndexGroupsAndSearchesAsThePlainFunctions) {
  // The remainders by 4, 7, 5 and 6 run out of step, so countries, cities, inactive rows and
  // partners meet in many combinations.
  VpnServerRows rows;
  const char* countries[] = {"Germany", "France", "Spain", "Japan"};
  for (int i = 0; i < 40; ++i)
    rows.push_back(pickerRow({"s" + std::to_string(i), countries[i % 4], {}, "City " + std::to_string(i % 7),
                              "10.0." + std::to_string(i) + ".1", i % 5 != 0, i % 6 == 0 ? "partner|x" : ""}));
  const VpnServerRows others{pickerRow({"o1", "Chile", "CL", {}, {}}), pickerRow({"o2", "Germany", "DE", {}, {}})};
  // Every third row makes a part of the index's list; two foreign rows are then put in after the
  // second one, so the index must handle rows it has never prepared in the middle of known ones.
  VpnServerRows part, mixed;
  for (std::size_t i = 0; i < rows.size(); i += 3) part.push_back(rows[i]);
  mixed = part;
  mixed.insert(mixed.begin() + 2, others.begin(), others.end());
  ServerSearchIndex sliced = ServerSearchIndex::deferred(rows);
  // Each call has to make progress even with 0 as its argument and return true once all rows are
  // ready, or this loop would not end.
  while (!sliced.prepare(0)) {
  }
  const ServerSearchIndex whole(rows);
  // Pointers, so that the two indexes themselves are used and not copies.
  for (const ServerSearchIndex* index : std::initializer_list<const ServerSearchIndex*>{&whole, &sliced}) {
    for (const VpnServerRows* list : std::initializer_list<const VpnServerRows*>{&rows, &part, &mixed, &others})
      EXPECT_EQ(view(index->group(*list)), view(ServerPickerController::groupVpnServersByCountry(*list)));
    for (const char* query : {"", "germ", "city 3", "10.0.1", ".1", "nowhere"})
      EXPECT_EQ(pickerIds(index->filter(query)), pickerIds(ServerPickerController::filterVpnServersByCountry(rows, query)))
          << query;
  }
  // The closing point matters: "10.0.1" also matches 10.0.10 to 10.0.19, while "10.0.12." fits the
  // address of one row only.
  EXPECT_EQ(pickerIds(whole.filter("10.0.12.")), std::vector<std::string>{"s12"});
}

// A search finds the favourites among its own rows only, and the search of
// an empty query is the index's list itself, whatever index it was made by.
TEST(ServerPickerControllerTest, SearchFindsFavouritesAmongItsRows) {
  const VpnServerRows rows{
      pickerRow({"de-1", "Germany", "DE", "Berlin", {}}),
      pickerRow({"de-2", "Germany", "DE", "Munich", {}}),
      pickerRow({"fr-1", "France", "FR", "Paris", {}}),
  };
  struct Case {
    std::string query;
    std::vector<std::string> favourites;
    std::vector<std::string> found;
  } cases[] = {
      {"", {}, {}},
      {"", {"fr-1", "de-2"}, {"de-2", "fr-1"}},
      {"", {"gone", "de-1", "de-1"}, {"de-1"}},
      {"germ", {"fr-1", "de-2"}, {"de-2"}},
      {"nowhere", {"de-1"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const ServerSearchIndex index(rows);
    const auto search = index.search(c.query);
    const auto found = search->rowsAmong(c.favourites);
    std::vector<std::string> ids;
    // Walks the rows, not the result, because the result is looked up by id. The collected ids
    // therefore follow the list: favourites "fr-1", "de-2" are expected as "de-2", "fr-1".
    for (const auto& row : search->rows())
      if (auto it = found.find(row->id); it != found.end()) {
        EXPECT_EQ(it->second, row);
        ids.push_back(row->id);
      }
    EXPECT_EQ(ids, c.found);
    // Catches entries in the result whose id belongs to no row of the search, which the loop above
    // would pass over.
    EXPECT_EQ(found.size(), c.found.size());
  }
  // Addresses are compared, not contents: the search must refer to the list of the index as it
  // stands now. After the move assignment below, a reference kept to an earlier list would fail
  // here.
  ServerSearchIndex moved = ServerSearchIndex(rows);
  EXPECT_EQ(&moved.search("")->rows(), &moved.rows());
  EXPECT_EQ(moved.search("")->rows(), rows);
  moved = ServerSearchIndex::deferred(rows);
  EXPECT_EQ(&moved.search("")->rows(), &moved.rows());
  // A default index has no rows, yet searching it must still give a usable, empty search for
  // either kind of query.
  EXPECT_TRUE(ServerSearchIndex().search("")->rows().empty());
  EXPECT_TRUE(ServerSearchIndex().search("x")->rows().empty());
}

// The key changes only when the query is not empty, one group is left and that group has more than
// one server. With a single French server the old "IT" stays, even though no shown group has that
// key.
TEST(ServerPickerControllerTest, ExpandedKeyFollowsASearchThatLeavesOneCountryOfSeveralServers) {
  const auto three = ServerPickerController::groupVpnServersByCountry(
      {pickerRow({"1", "Germany", "DE"}), pickerRow({"2", "Germany", "DE"}), pickerRow({"3", "Germany", "DE"})});
  const auto single = ServerPickerController::groupVpnServersByCountry({pickerRow({"1", "France", "FR"})});
  const auto two = ServerPickerController::groupVpnServersByCountry({pickerRow({"1", "France", "FR"}), pickerRow({"2", "Italy", "IT"})});
  struct Case {
    const char* name;
    std::optional<std::string> current;
    const std::vector<VpnServerCountryGroup>* groups;
    std::string query;
    std::optional<std::string> expected;
  } cases[] = {
      {"one country of three", "FR", &three, "ger", "DE"},
      {"no query keeps the key", "FR", &three, "", "FR"},
      {"one country of one server", "IT", &single, "fra", "IT"},
      {"two countries", std::nullopt, &two, "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerPickerController::resolveExpandedCountryKey(c.current, *c.groups, c.query), c.expected);
  }
  // Choosing the open country closes it; choosing another one replaces it, so at most one is open.
  EXPECT_EQ(ServerPickerController::toggleExpandedCountryKey("DE", "DE"), std::nullopt);
  EXPECT_EQ(ServerPickerController::toggleExpandedCountryKey("DE", "FR"), "FR");
  EXPECT_EQ(ServerPickerController::toggleExpandedCountryKey(std::nullopt, "FR"), "FR");
}

// The checks have an order: an inactive server is unavailable even when connected, a connection
// outranks connecting and switching, and switching outranks connecting. A paused session keeps the
// "Connected to" text and differs by its kind. The paused and switching flags alone leave a row
// "Available".
TEST(ServerPickerControllerTest, RowStatusTable) {
  test::AppTestEnv env;
  // Config issues are static and outlive a test, so marks left by an earlier one would change the
  // labels here. The mark on "broken" is what turns its text from "Temporarily disabled" into
  // "Config issue".
  StandardizedConfigCacheService::clearAllConfigIssues();
  AppServices::current().configCache()._markServerAsInactive("broken");
  using K = ServerPickerListStatusKind;
  struct Case {
    const char* name;
    bool active, connected, connecting, unavailable, paused, switching;
    std::string id;
    ServerPickerListRowDisplay expected;
  } cases[] = {
      {"inactive and connected", false, true, false, true, false, false, "a", {"Inactive", K::unavailable}},
      {"config issue", true, false, false, true, false, false, "broken", {"Config issue", K::unavailable}},
      {"temporarily disabled", true, false, false, true, false, false, "a", {"Temporarily disabled", K::unavailable}},
      {"connected", true, true, false, false, false, false, "a", {"Connected to", K::connected, true}},
      {"connected and connecting", true, true, true, false, false, true, "a", {"Connected to", K::connected, true}},
      {"paused", true, true, false, false, true, false, "a", {"Connected to", K::paused, true}},
      {"connecting", true, false, true, false, false, false, "a", {"Connecting to", K::connecting, true, true}},
      {"switching", true, false, true, false, false, true, "a", {"Switching…", K::switching, true, true}},
      {"available", true, false, false, false, true, true, "a", {"Available", K::available}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerPickerController::listRowDisplay(englishTexts(), c.active, c.connected, c.connecting, c.unavailable,
                                                     c.paused, c.switching, c.id),
              c.expected);
  }
  EXPECT_EQ(ServerPickerController::unavailableStatusLabel(AppLocalizations::forLocale("de"), false, "a"),
            AppLocalizations::forLocale("de").inactive());
  // Removes the mark on "broken" again, so that later tests in the process start without it.
  StandardizedConfigCacheService::clearAllConfigIssues();
}

// The rules apply in turn: the target can be tapped even when inactive in a locked list, an
// inactive server is disabled even in session, the session's server ignores the lock, and the lock
// decides for the rest.
TEST(ServerPickerControllerTest, TileDisabledTable) {
  const auto active = pickerRow({"a", "X"});
  const auto inactive = pickerRow({"i", "X", {}, {}, {}, false});
  struct Case {
    const char* name;
    bool target, session;
    // Points to the local rows above, which must outlive the table; the test dereferences twice,
    // once to the row and once to its server.
    const VpnServerRow* server;
    bool listDisabled, expected;
  } cases[] = {
      {"inactive target", true, false, &inactive, true, false},
      {"inactive in session", false, true, &inactive, false, true},
      {"session ignores the lock", false, true, &active, true, false},
      {"locked list", false, false, &active, true, true},
      {"free list", false, false, &active, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerPickerController::isTileDisabled(c.target, c.session, **c.server, c.listDisabled), c.expected);
  }
}

// The wanted id is trimmed but the row ids are not. " sp " is looked up as "sp" and misses the row
// whose id has the blanks. A row with neither country nor city gives no badge even though its id
// is found.
TEST(ServerPickerControllerTest, BadgeCountAndSessionTable) {
  const VpnServerRows rows{pickerRow({"de-1", "Germany", "DE", "Berlin"}), pickerRow({"blank", " ", {}, " "}),
                           pickerRow({"off", "France", "FR", {}, {}, false}), pickerRow({" sp ", "Spain"})};
  struct Case {
    const char* name;
    std::optional<std::string> id;
    bool session;
    std::optional<std::string> label;
  } cases[] = {
      {"found", "de-1", true, "Germany"},
      {"blanks around the id", "  de-1 ", true, "Germany"},
      {"no session", "de-1", false, std::nullopt},
      {"unknown id", "it-1", true, std::nullopt},
      {"blank place", "blank", true, std::nullopt},
      {"no id", std::nullopt, true, std::nullopt},
      {"row id with blanks is compared exactly", " sp ", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto badge = ServerPickerController::resolveActiveServerBadge(c.id, rows, c.session);
    // Turns the badge into an optional label, so that a missing badge and a wrong text are told
    // apart by one comparison.
    EXPECT_EQ(badge ? std::optional(badge->label) : std::nullopt, c.label);
  }
  // Three of the four rows are active; the blank place still counts, as only the active flag
  // matters.
  EXPECT_EQ(ServerPickerController::countAvailableServers(rows), 3u);
  EXPECT_EQ(ServerPickerController::countAvailableServers({}), 0u);
  EXPECT_FALSE(ServerPickerController::resolveActiveServerBadge("de-1", {}, true));
  EXPECT_EQ(ServerPickerController::findServerInCatalog(rows, "off"), rows[2]);
  // This lookup compares ids exactly, so "sp" does not find the row " sp ".
  EXPECT_EQ(ServerPickerController::findServerInCatalog(rows, "sp"), nullptr);
  // A paused session still counts as active, while one that is only connecting does not yet.
  for (const auto& [state, active] : std::vector<std::pair<VpnStage, bool>>{{VpnStage::connected, true},
                                                                          {VpnStage::paused, true},
                                                                          {VpnStage::connecting, false},
                                                                          {VpnStage::disconnected, false},
                                                                          {VpnStage::unknown, false}})
    EXPECT_EQ(ServerPickerController::isVpnSessionActive(state), active) << vpnStageWord(state);
}

}  // namespace nelvo
