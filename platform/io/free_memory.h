#pragma once
// Gives the allocator's free pages back to the system once the loop is idle.

namespace nelvo::platform {

// After work that allocated and freed a lot at once (a large answer decoded,
// copied and stored), the allocator keeps the freed pages for itself; they
// stay resident though nothing uses them. This returns them in a round of
// its own at low priority, after whatever the loop has to draw. Calls before
// that round runs share it.
void releaseFreeMemorySoon();

}  // namespace nelvo::platform
