/*
 * Counts listener calls while AuthStateStore takes account, tunnel and hydration commits, to show
 * that a commit which alters nothing stays silent.
 */
#include <gtest/gtest.h>

#include "core/services/auth/auth_state_store.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"
#include "platform/io/preferences.h"
#include "tests/unit/core/services/auth/auth_records_fixture.h"

namespace nelvo {
using namespace nelvo::platform;
using nelvo::test::AuthRecordsTest;
using nelvo::test::kNowMs;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

TEST_F(AuthRecordsTest, StateStoreNotifiesOnlyOnRealChanges) {
  AuthStateStore store;
  int notified = 0;
  auto handle = store.addListener([&] { ++notified; });

  store.commitAccount(false);
  EXPECT_EQ(notified, 0);
  store.commitAccount(true, 5, std::string("a@x.test"));
  EXPECT_EQ(notified, 1);
  // Leaving out the user id while the e-mail stays the same does not count as a change.
  store.commitAccount(true, std::nullopt, std::string("a@x.test"));
  EXPECT_EQ(notified, 1);
  // Signing out clears several fields but gives one call.
  store.commitAccount(false);
  EXPECT_EQ(notified, 2);
  EXPECT_FALSE(store.email());
  EXPECT_FALSE(store.userId());

  store.commitTunnel(true, std::string("u"), 3, std::string(""));
  EXPECT_EQ(notified, 3);
  store.commitTunnel(false);
  EXPECT_EQ(notified, 4);
  EXPECT_FALSE(store.tunnelUserId());
  // Hydration notifies once; repeating it is silent, so the count goes from 4 to 5.
  store.markHydrated();
  store.markHydrated();
  EXPECT_EQ(notified, 5);
}

}  // namespace

}  // namespace nelvo
