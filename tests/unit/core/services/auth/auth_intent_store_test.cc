/*
 * Writes raw text under the preference key to see how the intent store reads it back, then saves
 * an intent and compares the stored text.
 */
#include <gtest/gtest.h>

#include "core/services/auth/auth_intent_store.h"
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

TEST_F(AuthRecordsTest, IntentStoreReadsOnlyWellFormedIntents) {
  auto& prefs = Preferences::instance();
  AuthIntentStore intents(prefs);
  prefs.setString("pending_auth_intent_v1", "not json");
  EXPECT_FALSE(runTask(intents.peek()));
  EXPECT_TRUE(prefs.containsKey("pending_auth_intent_v1"));
  // Peek left the malformed text in place; take also returns nothing but must remove it.
  EXPECT_FALSE(runTask(intents.take()));
  EXPECT_FALSE(prefs.containsKey("pending_auth_intent_v1"));

  prefs.setString("pending_auth_intent_v1", R"({"type":"connect"})");
  auto intent = runTask(intents.peek());
  ASSERT_TRUE(intent);
  EXPECT_TRUE(intent->payload.empty());
  // A payload may be absent, which reads as empty, but an array in its place rejects the whole
  // intent.
  prefs.setString("pending_auth_intent_v1", R"({"type":"connect","payload":[1]})");
  EXPECT_FALSE(runTask(intents.peek()));

  ActionIntent connect{"connect", {{"serverId", "de-1"}}};
  runTask(intents.save(connect));
  // The match is exact, with type before payload, although nlohmann::json sorts keys by default
  // and would put payload first.
  EXPECT_EQ(*prefs.getString("pending_auth_intent_v1"), R"({"type":"connect","payload":{"serverId":"de-1"}})");
}

}  // namespace

}  // namespace nelvo
