/*
 * Counts calls in process-wide integers that the static methods share and that start at zero.
 */
#include "core/placeholders/shell_placeholders.h"

// ---- Start-up neighbours ----------------------------------------------------


namespace nelvo::placeholders {

namespace {
int promoBinds = 0;
}  // namespace

// Assigns instead of incrementing, so repeated binds count once: three calls leave bindCount() at
// 1, while three flushes raise flushCount() to 3.
void PlaceholderInAppPromoUiBinder::bind() { promoBinds = 1; }
int PlaceholderInAppPromoUiBinder::bindCount() { return promoBinds; }
namespace {
int promoChecks = 0;
}
void PlaceholderInAppPromoUiBinder::scheduleAfterVpnConnect() { ++promoChecks; }
namespace {
int pushFlushes = 0;
}
void PlaceholderPromotionalPushHandler::flushPendingNavigation() { ++pushFlushes; }
int PlaceholderPromotionalPushHandler::flushCount() { return pushFlushes; }
int PlaceholderInAppPromoUiBinder::scheduledChecks() { return promoChecks; }

}  // namespace nelvo::placeholders
