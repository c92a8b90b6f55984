/*
 * Exercises the sign-in records together: parsed auth data and its validity, the state store, the
 * user mode, the pending intent and the access-loss window. The fixture points the process-wide
 * clock and preferences at members of each test, so times are exact and stored keys can be planted
 * or inspected directly. Several stores are used through static calls and keep state between
 * tests, which is why the fixture resets them on both sides of a test.
 */
#include <gtest/gtest.h>

#include "core/services/auth/account_alert_dedupe.h"
#include "core/services/auth/auth_data.h"
#include "core/services/auth/auth_intent_store.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/tunnel_session_validation.h"
#include "core/services/auth/user_mode_store.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/fakes/temp_dir.h"

using namespace nelvo;
using namespace nelvo::platform;
using nelvo::test::TempDir;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// 2026-12-14T08:00:00Z on the virtual clock.
constexpr std::int64_t kNowMs = 1'797'235'200'000;

// Owns the clock and the temporary directory that global state refers to during a test. GoogleTest
// runs TearDown before destroying the fixture's members, so those references are dropped while the
// members still exist.
class AuthRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock::setCurrent(&clock);
    // Preferences move to the private file before any test body can read or write a key.
    Preferences::useFile(tmp.file("prefs.json"));
    UserModeStore::resetForTesting();
    AccountAlertDedupe::resetForTesting();
  }
  void TearDown() override {
    Preferences::useFile(std::nullopt);
    UserModeStore::resetForTesting();
    AccountAlertDedupe::resetForTesting();
    Clock::setCurrent(nullptr);
  }
  VirtualClock clock{kNowMs};
  TempDir tmp;
};

// Mixes accepted and rejected kinds: text "8" is read as an account id, but a numeric user id, a
// textual is_active or a numeric token throws.
TEST_F(AuthRecordsTest, AuthDataReadsFallbacksAndRejectsWrongKinds) {
  auto d = AuthData::fromJson(json::parse(R"({"user":{"id":"u1","username":"","email":"e@x.test"},
      "authenticated_at":"top","expires_at":"2030-01-01T00:00:00Z","account_id":"8","profile_id":3,
      "config_token":"t","config_token_expires_in":3600})"),
                              "pw");
  EXPECT_EQ(d.authenticatedAt, "top");
  EXPECT_EQ(d.expiresAt, "2030-01-01T00:00:00Z");
  EXPECT_EQ(d.accountId, 8);
  EXPECT_EQ(d.profileId, 3);
  ASSERT_TRUE(d.configTokenExpiresAt);
  // With no explicit end, the 3600 s lifetime is added to the clock's current time.
  EXPECT_EQ(WallTimes::toEpochMs(*d.configTokenExpiresAt), kNowMs + 3'600'000);
  EXPECT_EQ(d.password, "pw");
  EXPECT_EQ(d.toJson().dump().find("pw"), std::string::npos);

  // The explicit end is present but unreadable, and the lifetime beside it must not be used
  // instead.
  auto bad = AuthData::fromJson(json::parse(R"({"config_token_expires_at":"nope","config_token_expires_in":60})"), "");
  EXPECT_FALSE(bad.configTokenExpiresAt);

  EXPECT_THROW(AuthData::fromJson(json::parse(R"({"user":{"id":5}})"), ""), AuthDataFormatError);
  EXPECT_THROW(AuthData::fromJson(json::parse(R"({"user":{"is_active":"true"}})"), ""), AuthDataFormatError);
  EXPECT_THROW(AuthData::fromJson(json::parse(R"({"config_token":5})"), ""), AuthDataFormatError);
}

// The token's end is decisive when there is one, then the record's own end, then the user's end,
// and is_active when no end can be read.
TEST_F(AuthRecordsTest, ValidityFollowsTokenEndThenOwnEnd) {
  struct Case {
    const char* name;
    const char* record;
    bool valid;
  };
  // The clock reads 08:00:00, so a token end of 07:59:59 fails despite an active user and 08:00:01
  // passes. The text "NULL" counts as no end, letting the user's 2030 date decide, and "soon"
  // cannot be parsed, which leaves is_active to decide.
  const Case cases[] = {
      {"token without end", R"({"config_token":"t"})", true},
      {"token end passed", R"({"config_token":"t","config_token_expires_at":"2026-12-14T07:59:59Z","user":{"is_active":true}})", false},
      {"token end ahead", R"({"config_token":"t","config_token_expires_at":"2026-12-14T08:00:01Z"})", true},
      {"NULL end, user end ahead", R"({"expires_at":"NULL","user":{"expires_at":"2030-01-01T00:00:00Z"}})", true},
      {"own end passed", R"({"expires_at":"2020-01-01T00:00:00Z","user":{"is_active":true}})", false},
      {"no end, inactive", R"({})", false},
      {"no end, active", R"({"user":{"is_active":true}})", true},
      {"unparseable end", R"({"expires_at":"soon","user":{"is_active":true}})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TunnelSessionValidation::isValid(AuthData::fromJson(json::parse(c.record), "")), c.valid) << c.name;
  }
  EXPECT_TRUE(TunnelSessionValidation::isValid(AuthData::nelvoGuest()));
}

// The running count of notifications shows which commits the store treats as a change.
TEST_F(AuthRecordsTest, StateStoreNotifiesOnlyOnRealChanges) {
  AuthStateStore store;
  int notified = 0;
  auto handle = store.addListener([&] { ++notified; });

  // A fresh store is already signed out, so this commit changes nothing.
  store.commitAccount(false);
  EXPECT_EQ(notified, 0);
  store.commitAccount(true, 5, std::string("a@x.test"));
  EXPECT_EQ(notified, 1);
  // Leaving out the user id while the email is the same is not a change, so the count stays at 1.
  store.commitAccount(true, std::nullopt, std::string("a@x.test"));
  EXPECT_EQ(notified, 1);
  // Signing out must also clear the email and user id, not just the flag.
  store.commitAccount(false);
  EXPECT_EQ(notified, 2);
  EXPECT_FALSE(store.email());
  EXPECT_FALSE(store.userId());

  store.commitTunnel(true, std::string("u"), 3, std::string(""));
  EXPECT_EQ(notified, 3);
  store.commitTunnel(false);
  EXPECT_EQ(notified, 4);
  EXPECT_FALSE(store.tunnelUserId());
  // Hydration notifies once; the second call adds nothing, taking the count from 4 to 5.
  store.markHydrated();
  store.markHydrated();
  EXPECT_EQ(notified, 5);
}

// Shared mode must not survive a restart, yet choosing it still records that the chooser was seen.
TEST_F(AuthRecordsTest, UserModeSharedLivesOnlyInMemory) {
  runTask(UserModeStore::setMode(UserMode::shared));
  EXPECT_EQ(runTask(UserModeStore::getMode()), UserMode::shared);
  EXPECT_FALSE(Preferences::instance().containsKey("nelvo_user_mode"));
  EXPECT_EQ(Preferences::instance().getBool("nelvo_auth_chooser_seen"), true);
  UserModeStore::resetForTesting();  // a restart
  EXPECT_FALSE(runTask(UserModeStore::getMode()));

  // A stored "shared" is not honoured: reading it gives no mode and removes the key.
  Preferences::instance().setString("nelvo_user_mode", "shared");
  EXPECT_FALSE(runTask(UserModeStore::getMode()));
  EXPECT_FALSE(Preferences::instance().containsKey("nelvo_user_mode"));
  // Stored names match regardless of case. The empty answer just before must not be remembered, or
  // this new value would be missed.
  Preferences::instance().setString("nelvo_user_mode", "OWNER");
  EXPECT_EQ(runTask(UserModeStore::getMode()), UserMode::owner);
}

// Peek never alters the stored text, while take removes it even when it cannot be parsed.
TEST_F(AuthRecordsTest, IntentStoreReadsOnlyWellFormedIntents) {
  auto& prefs = Preferences::instance();
  prefs.setString("pending_auth_intent_v1", "not json");
  EXPECT_FALSE(runTask(AuthIntentStore::peek()));
  EXPECT_TRUE(prefs.containsKey("pending_auth_intent_v1"));
  EXPECT_FALSE(runTask(AuthIntentStore::take()));
  EXPECT_FALSE(prefs.containsKey("pending_auth_intent_v1"));

  prefs.setString("pending_auth_intent_v1", R"({"type":"connect"})");
  auto intent = runTask(AuthIntentStore::peek());
  ASSERT_TRUE(intent);
  EXPECT_TRUE(intent->payload.empty());
  // Valid JSON with a known type is still rejected when payload is not an object.
  prefs.setString("pending_auth_intent_v1", R"({"type":"connect","payload":[1]})");
  EXPECT_FALSE(runTask(AuthIntentStore::peek()));

  ActionIntent connect{"connect", {{"serverId", "de-1"}}};
  runTask(AuthIntentStore::save(connect));
  EXPECT_EQ(*prefs.getString("pending_auth_intent_v1"), R"({"type":"connect","payload":{"serverId":"de-1"}})");
}

// Within the window "other" is held back while "timer" still gets through.
TEST_F(AuthRecordsTest, AccessLossWindowLastsNinetySeconds) {
  AccountAlertDedupe::beginAccessLossCascade();
  clock.advance(90s);
  EXPECT_TRUE(AccountAlertDedupe::isAccessLossCascadeActive());
  EXPECT_FALSE(AccountAlertDedupe::shouldShowTunnelSessionExpired("other"));
  EXPECT_TRUE(AccountAlertDedupe::shouldShowTunnelSessionExpired("timer"));
  // One millisecond past 90 s closes the window, and its key must be gone as well.
  clock.advance(1ms);
  EXPECT_FALSE(AccountAlertDedupe::isAccessLossCascadeActive());
  EXPECT_FALSE(Preferences::instance().containsKey("account_alert_access_loss_cascade_ms"));
  EXPECT_TRUE(AccountAlertDedupe::shouldShowTunnelSessionExpired("other"));
  // The window has closed, so these sources are refused on their own account.
  for (const char* silent : {"getSessionData", "proactive_renewal", "x_vpn_still_active", "fcm_push"}) {
    EXPECT_FALSE(AccountAlertDedupe::shouldShowTunnelSessionExpired(silent)) << silent;
  }

  // A window persisted by an earlier run is picked up while it lasts.
  Preferences::instance().setInt("account_alert_access_loss_cascade_ms", kNowMs + 90'001 - 30'000);
  // The planted start lies 30 s before the current clock, well inside the 90 s limit, so the
  // stored window counts even though the one begun above has lapsed.
  EXPECT_TRUE(runTask(AccountAlertDedupe::isPersistedCascadeActive()));
}

}  // namespace
