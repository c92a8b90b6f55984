#pragma once
// Gives the allocator's free pages back to the system once the loop is idle.

namespace nelvo::platform {

// After work that allocated and freed a lot at once (a large answer decoded,
// copied and stored), the allocator keeps the freed pages for itself; they
// stay resident though nothing uses them. This returns them in a round of
// its own at low priority, a second after the last call (so after the work
// that follows it has freed what it will); calls before then share it.
void releaseFreeMemorySoon();

// Once the program has drawn its first frame: the same, and the pages of
// the tables the dynamic loader read to fix up the addresses of this library
// and of every library loaded with it. Nothing reads those tables again;
// their pages are clean copies of the files, so handing them back loses
// nothing (a read would only bring them in again).
void releaseStartupMemorySoon();

// After a library was opened while the program runs: the pages of the table
// the loader has just read to fix up its addresses, as above, a second later
// in rounds of their own, a few tables a round; tables handed back before
// are not handed back again. Safe from any thread (each call adds one round).
void releaseLoaderTablesSoon();

}  // namespace nelvo::platform
