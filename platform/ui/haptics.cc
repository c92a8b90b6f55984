/*
 * Keeps one process-wide counter per haptic kind, indexed by the enum's value, so kinds must stay
 * within 0-2.
 */
#include "platform/ui/haptics.h"

namespace nelvo::platform {

namespace {
int g_counts[3] = {0, 0, 0};
}

void Haptics::request(HapticKind kind) { ++g_counts[static_cast<int>(kind)]; }
int Haptics::count(HapticKind kind) { return g_counts[static_cast<int>(kind)]; }
void Haptics::resetCounts() { g_counts[0] = g_counts[1] = g_counts[2] = 0; }

}  // namespace nelvo::platform
