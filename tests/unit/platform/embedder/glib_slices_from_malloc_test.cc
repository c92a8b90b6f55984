// The programs take GLib's small blocks from malloc (see
// platform/embedder/glib_slices_from_malloc.c; the unit test program links it
// as the launcher and the benchmarks do): a block freed through GLib must be
// back with malloc at once, not held in GLib's own caches for 15 seconds.
#include <glib.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <vector>

namespace {

std::size_t mallocInUse() { return mallinfo2().uordblks; }

TEST(GlibSlicesFromMallocTest, BlocksFreedThroughGlibGoBackToMalloc) {
  // Sizes of the blocks widgets, closures, list links and hash tables take.
  for (const std::size_t size : {16u, 40u, 120u, 400u}) {
    SCOPED_TRACE(size);
    std::vector<gpointer> blocks(2000);
    for (auto& block : blocks) block = g_slice_alloc(size);
    const std::size_t held = mallocInUse();
    for (gpointer block : blocks) g_slice_free1(size, block);
    // GLib's own caches keep every freed block in use as far as malloc knows.
    EXPECT_GE(held - mallocInUse(), blocks.size() * size) << "freed blocks stayed with GLib";
  }
}

}  // namespace
