/*
 * Decides whether an account alert may be shown, keeping alerts quiet for a while after a loss of
 * access. The start time lives in memory and is mirrored to preferences. The alert check reads
 * only the memory copy, so after a restart the stored value has to be hydrated before it has an
 * effect.
 */
#include "core/services/auth/account_alert_dedupe.h"

#include "platform/io/preferences.h"

namespace nelvo {
namespace {

constexpr const char* kCascadeKey = "account_alert_access_loss_cascade_ms";

// The difference is compared as a raw count, so WallTime must tick in microseconds. The end is
// inclusive: exactly 90,000,000 still counts as inside.
bool within(WallTime start, WallTime now) {
  return (now - start).count() <= AccountAlertDedupe::kWindowMicros;
}

}  // namespace

void AccountAlertDedupe::removeStored() {
  try {
    prefs_.remove(kCascadeKey);
  } catch (...) {
    // The stored window is only a hint across restarts; the in-memory one decides.
  }
}

void AccountAlertDedupe::beginAccessLossCascade() {
  WallTime now = WallTimes::now();
  windowStart_ = now;
  try {
    prefs_.setInt(kCascadeKey, WallTimes::toEpochMs(now));
  } catch (...) {
    // The stored window is only a hint across restarts; the in-memory one decides.
  }
}

void AccountAlertDedupe::markPersistedAccessLossCascade() { beginAccessLossCascade(); }

bool AccountAlertDedupe::isAccessLossCascadeActive() {
  auto& start = windowStart_;
  if (!start) return false;
  if (within(*start, WallTimes::now())) return true;
  start.reset();
  removeStored();
  return false;
}

platform::Task<std::optional<WallTime>> AccountAlertDedupe::readPersistedCascadeStart() {
  auto ms = prefs_.getInt(kCascadeKey);
  if (!ms || *ms <= 0) co_return std::nullopt;
  co_return WallTimes::fromEpochMs(*ms);
}

// A stored start inside the window replaces the one in memory; a stale one is deleted and memory
// is left as it was.
platform::Task<void> AccountAlertDedupe::hydrateFromPersisted() {
  auto start = co_await readPersistedCascadeStart();
  if (!start) co_return;
  if (within(*start, WallTimes::now())) {
    windowStart_ = start;
  } else {
    removeStored();
  }
}

platform::Task<bool> AccountAlertDedupe::isPersistedCascadeActive() {
  co_await hydrateFromPersisted();
  co_return isAccessLossCascadeActive();
}

bool AccountAlertDedupe::shouldShowTunnelSessionExpired(const std::string& reason) {
  if (reason == "getSessionData") return false;
  if (reason.rfind("proactive", 0) == 0) return false;
  if (reason.find("vpn_still_active") != std::string::npos) return false;
  // These two reasons show the alert even while a window is active. Reasons matched by no rule
  // here depend on the window.
  if (reason == "timer" || reason == "schedule_past_due") return true;
  if (reason == "fcm_push") return false;
  return !isAccessLossCascadeActive();
}

}  // namespace nelvo
