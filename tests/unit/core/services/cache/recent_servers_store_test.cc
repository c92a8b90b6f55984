/*
 * Checks how RecentServersStore cleans, orders and saves the server ids chosen under an account.
 * The store works through an AccountDataScope, which puts the account's number in the preference
 * keys, and that in turn writes to a Preferences file in a temporary directory. Tests plant raw
 * JSON in the file or read it back, and they switch accounts by changing the fixture's owner.
 */
#include "core/services/cache/recent_servers_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/services/account/account_data_scope.h"
#include "platform/io/preferences.h"
#include "tests/fakes/temp_dir.h"

namespace nelvo {
namespace {

using platform::Preferences;
using Owner = AccountDataScope::Owner;

class RecentServersStoreTest : public ::testing::Test {
 protected:
  // A preference file with `json` as its content, read by a fresh store, as
  // the data of account 5.
  AccountDataScope& prefsWith(const std::string& json) {
    {
      std::ofstream(tmp.file("prefs.json")) << json;
    }
    // The scope refers to *prefs, so it goes before prefs is replaced. A scope reference from an
    // earlier call is invalid from here on.
    scope.reset();
    prefs = std::make_unique<Preferences>(tmp.file("prefs.json"));
    // The lambda reads owner whenever it is called, so a test can switch accounts without
    // rebuilding the store.
    scope = std::make_unique<AccountDataScope>(*prefs, [this] { return AccountDataScope::SignIn{owner, false}; });
    return *scope;
  }
  test::TempDir tmp;
  std::unique_ptr<Preferences> prefs;
  Owner owner = Owner::account(5);
  std::unique_ptr<AccountDataScope> scope;
};

TEST_F(RecentServersStoreTest, StoredValuesAreCleanedIntoTheList) {
  struct Case {
    const char* what;
    std::string json;
    std::vector<std::string> recent;
    std::optional<std::string> last;
  } cases[] = {
      {"missing keys", "{}", {}, std::nullopt},
      {"not a list", R"({"account_5_recent_servers": "de-1"})", {}, std::nullopt},
      {"list with a number", R"({"account_5_recent_servers": ["de-1", 7]})", {}, std::nullopt},
      {"duplicates, blanks and padding", R"({"account_5_recent_servers": [" de-1", "", "fr-2", "de-1", "  ", "fr-2 "]})",
       {"de-1", "fr-2"}, "de-1"},
      {"over ten",
       R"({"account_5_recent_servers": ["a","b","c","d","e","f","g","h","i","j","k","l"]})",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "a"},
      {"stored last id wins", R"({"account_5_recent_servers": ["a"], "account_5_last_selected_server_id": " z "})", {"a"}, "z"},
      {"blank last id falls back", R"({"account_5_recent_servers": ["a"], "account_5_last_selected_server_id": "  "})", {"a"}, "a"},
  };
  // Reading trims the ids, drops blanks and repeats, and keeps the first ten. One entry that is
  // not a string discards the whole list. Without a usable last id, the first id of the cleaned
  // list stands in for it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecentServersStore store(prefsWith(c.json));
    EXPECT_EQ(store.recentServers(), c.recent);
    EXPECT_EQ(store.lastServerId(), c.last);
  }
}

TEST_F(RecentServersStoreTest, RecordingMovesToTheFrontWithoutRepeatsAndKeepsTen) {
  RecentServersStore store(prefsWith(R"({"account_5_recent_servers": ["x", "x", 3]})"));
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(store.recordSelection("s" + std::to_string(i)));
  // After the three rounds the list runs from s11 down to s2. Recording " s5 " trims it and moves
  // s5 to the front, so the length stays ten and s2 is not pushed out.
  ASSERT_TRUE(store.recordSelection(" s5 "));

  // Read back from the file itself, as the next start of the program would.
  Preferences reread(tmp.file("prefs.json"));
  auto stored = reread.getStringList("account_5_recent_servers");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (std::vector<std::string>{"s5", "s11", "s10", "s9", "s8", "s7", "s6", "s4", "s3", "s2"}));
  EXPECT_EQ(reread.getString("account_5_last_selected_server_id"), "s5");
}

TEST_F(RecentServersStoreTest, TwoWritersSharingTheStoreKeepEachOthersIds) {
  // The home panel and the server manager each hold their own store object.
  AccountDataScope& shared = prefsWith("{}");
  RecentServersStore panel(shared), manager(shared);
  ASSERT_TRUE(panel.recordSelection("panel-pick"));
  ASSERT_TRUE(manager.recordSelection("manager-pick"));
  // The panel sees the manager's pick, newest first, because its store reads the shared data
  // rather than a list of its own.
  EXPECT_EQ(panel.recentServers(), (std::vector<std::string>{"manager-pick", "panel-pick"}));
}

TEST_F(RecentServersStoreTest, BlankIdIsRefusedAndChangesNothing) {
  RecentServersStore store(prefsWith(R"({"account_5_recent_servers": ["a"]})"));
  EXPECT_FALSE(store.recordSelection("   "));
  // The refusal comes before any write, so neither the list nor the last id is touched.
  EXPECT_EQ(store.recentServers(), std::vector<std::string>{"a"});
  EXPECT_FALSE(prefs->containsKey("account_5_last_selected_server_id"));
}

TEST_F(RecentServersStoreTest, EachAccountKeepsItsOwnChoicesAndAnUnknownAccountNone) {
  RecentServersStore store(prefsWith("{}"));
  ASSERT_TRUE(store.recordSelection("of-five"));
  owner = Owner::account(6);
  EXPECT_TRUE(store.recentServers().empty()) << "another account sees none of them";
  EXPECT_FALSE(store.lastServerId());
  ASSERT_TRUE(store.recordSelection("of-six"));
  owner = Owner::noAccount();
  EXPECT_FALSE(store.lastServerId());
  owner = Owner::unknown();
  // With an unknown owner there is no account to file the id under, so both ways of writing return
  // false.
  EXPECT_FALSE(store.recordSelection("lost"));
  EXPECT_FALSE(store.rememberLastSelection("lost"));
  EXPECT_FALSE(store.lastServerId());
  owner = Owner::account(5);
  EXPECT_EQ(store.recentServers(), std::vector<std::string>{"of-five"}) << "kept through the others";
  EXPECT_EQ(store.lastServerId(), "of-five");
  EXPECT_EQ(prefs->getString("account_6_last_selected_server_id"), "of-six");
  // The four keys are a recent list and a last id for each of accounts 5 and 6.
  EXPECT_EQ(prefs->keys().size(), 4u) << "nothing of the unknown account was stored";
}

}  // namespace
}  // namespace nelvo
