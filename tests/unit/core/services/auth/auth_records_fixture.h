// A virtual clock, a private preference file and fresh in-memory stores for
// the sign-in records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "core/services/auth/account_alert_dedupe.h"
#include "core/services/auth/user_mode_store.h"
#include "platform/async/clock.h"
#include "platform/io/preferences.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo::test {

// 2026-12-14T08:00:00Z on the virtual clock.
inline constexpr std::int64_t kNowMs = 1'797'235'200'000;

class AuthRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Clock::setCurrent(&clock); }
  void TearDown() override { platform::Clock::setCurrent(nullptr); }
  platform::VirtualClock clock{kNowMs};
  // The preference file and the in-memory stores of this test alone.
  AppTestEnv env;
};

}  // namespace nelvo::test
