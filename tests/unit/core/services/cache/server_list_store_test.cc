/*
 * Checks the shared list of servers, its selection and its loading flag, and how the server record
 * compares and turns into JSON. Changes reach ServerListStore through commit() or demoteLocally(),
 * and one call gives at most one notification however many parts it changes. Demoted ids stay in
 * the store and filter later lists as well. The tests count notifications with a listener and
 * compare list identities to see whether the list object was replaced.
 */
#include <gtest/gtest.h>

#include "core/models/server.h"
#include "core/services/cache/server_list_store.h"
#include "core/models/server.h"

namespace nelvo {

namespace {

// Each call makes a new object, so two calls with the same id give equal content but different
// pointers, which the store treats as a change of list.
VpnServerRow storeRow(const std::string& id, const std::string& name = "") {
  VpnServer s;
  s.id = id;
  s.name = name.empty() ? "Server " + id : name;
  return std::make_shared<const VpnServer>(s);
}

struct StoreRecorder {
  // The listener captures "this", so a recorder must not be copied or moved. count is declared
  // before handle and so has its value before the listener is registered.
  explicit StoreRecorder(ServerListStore& store) : handle(store.addListener([this] { ++count; })) {}
  int count = 0;
  platform::ListenerHandle handle;
};

std::vector<std::string> rowIds(const VpnServerRows& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r->id);
  return out;
}

}  // namespace

TEST(ServerListStoreTest, CommitNotifiesOnlyForRealChangesAndKeepsTheListObjectOtherwise) {
  ServerListStore store;
  const VpnServerRows abc = {storeRow("a"), storeRow("b"), storeRow("c")};
  // The parts of a commit are, in order, the list, the selection, the loading flag and whether to
  // clear the selection. A nullopt or nullptr leaves that part as it is.
  store.commit({abc, nullptr, std::nullopt, false});
  const auto identity = store.listInstanceIdentity();

  struct Case {
    const char* what;
    ServerListStore::Commit change;
    int notifications;
    bool listReplaced;
  };
  VpnServerRows sameContentNewObjects = {storeRow("a"), storeRow("b"), storeRow("c")};
  // The cases build on each other: "loading on again" is silent because the case before it
  // switched loading on. Another record of b is silent too, since a selection is compared by id.
  const std::vector<Case> cases = {
      {"the held rows again", {abc, nullptr, std::nullopt, false}, 0, false},
      {"the store's own copy", {store.servers(), nullptr, std::nullopt, false}, 0, false},
      {"clear selection with nothing selected", {std::nullopt, nullptr, std::nullopt, true}, 0, false},
      {"loading on", {std::nullopt, nullptr, true, false}, 1, false},
      {"loading on again", {std::nullopt, nullptr, true, false}, 0, false},
      {"select b", {std::nullopt, abc[1], std::nullopt, false}, 1, false},
      {"select another record of b", {std::nullopt, storeRow("b", "Renamed"), std::nullopt, false}, 0, false},
      {"list, selection and loading at once", {VpnServerRows{abc[0]}, abc[0], false, false}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreRecorder rec(store);
    const auto before = store.listInstanceIdentity();
    store.commit(c.change);
    EXPECT_EQ(rec.count, c.notifications);
    EXPECT_EQ(store.listInstanceIdentity() != before, c.listReplaced);
  }
  EXPECT_EQ(store.selected(), abc[0]);
  EXPECT_FALSE(store.isLoading());

  // Fresh objects with the same content are a change.
  StoreRecorder rec(store);
  store.commit({sameContentNewObjects, nullptr, std::nullopt, false});
  EXPECT_EQ(rec.count, 1);
  EXPECT_NE(store.listInstanceIdentity(), identity);
  EXPECT_EQ(store.selected()->name, "Server a");
}

TEST(ServerListStoreTest, DemotionHidesTheRowForTheRestOfTheRun) {
  ServerListStore store;
  const VpnServerRows abc = {storeRow("a"), storeRow("b"), storeRow("c")};
  store.commit({abc, abc[1], std::nullopt, false});

  StoreRecorder rec(store);
  // The id is trimmed before use. As b is also the selected row, the selection goes with it.
  store.demoteLocally("  b ");
  EXPECT_EQ(rec.count, 1) << "list and selection change in one notification";
  EXPECT_EQ(rowIds(store.servers()), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(store.selected());
  EXPECT_FALSE(store.serverById("b"));
  EXPECT_EQ(store.serverById("c"), abc[2]);
  // Unlike demotion, the lookup does not trim, so " c" finds nothing.
  EXPECT_FALSE(store.serverById(" c"));

  // A later list that carries it again is filtered.
  store.commit({abc, nullptr, std::nullopt, false});
  EXPECT_EQ(rowIds(store.servers()), (std::vector<std::string>{"a", "c"}));

  struct Probe {
    const char* id;
    bool demoted;
  };
  for (const Probe p : {Probe{"b", true}, Probe{" b", true}, Probe{"", false}, Probe{"  ", false}, Probe{"a", false}})
    EXPECT_EQ(store.isLocallyDemoted(p.id), p.demoted) << "'" << p.id << "'";

  // Neither listed nor selected: remembered, nobody notified.
  const int before = rec.count;
  // "zzz" is kept although no row has it yet, and the commit below then filters it out. A blank id
  // is ignored.
  store.demoteLocally("zzz");
  store.demoteLocally("   ");
  EXPECT_EQ(rec.count, before);
  EXPECT_EQ(store.locallyDemotedIds(), (std::set<std::string>{"b", "zzz"}));
  store.commit({VpnServerRows{storeRow("zzz"), storeRow("d")}, nullptr, std::nullopt, false});
  EXPECT_EQ(rowIds(store.servers()), (std::vector<std::string>{"d"}));
}

TEST(ServerRecordTest, EqualityFollowsTheIdAndTheJsonFormHasOptionalTail) {
  VpnServer r;
  r.id = "srv-1";
  r.name = "Frankfurt";
  r.country = "Germany";
  r.countryCode = "xx";
  r.flagUrl = "";
  r.features = std::vector<std::string>{"p2p"};
  r.configVersion = "v1";
  r.audience = "production";
  Server a = Server(r);
  Server b = a;
  b.name = "Other";
  // Equality looks at the id alone, and the hash has to agree with it, or equal servers would be
  // lost in hashed containers.
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Server>()(a), std::hash<Server>()(b));
  b.id = "srv-2";
  EXPECT_NE(a, b);

  auto plain = a.toJson();
  // An unset field such as city is still written, as null, whereas source and tier appear only
  // when set, giving 20 keys or 22.
  EXPECT_EQ(plain.size(), 20u);
  EXPECT_FALSE(plain.contains("source"));
  EXPECT_TRUE(plain["city"].is_null());
  EXPECT_EQ(plain["features"], nlohmann::json::array({"p2p"}));
  a.source = "partner";
  a.tier = "gold";
  auto full = a.toJson();
  ASSERT_EQ(full.size(), 22u);
  // Stepping back from the end checks the order of the tail: source, then tier.
  auto it = full.end();
  EXPECT_EQ((--it).key(), "tier");
  EXPECT_EQ((--it).key(), "source");
  EXPECT_TRUE(a.isPartner());
  EXPECT_FALSE(a.effectiveFlagUrl());
}

}  // namespace nelvo
