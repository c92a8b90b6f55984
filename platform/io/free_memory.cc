#include "platform/io/free_memory.h"

#include <glib.h>
#include <malloc.h>

namespace nelvo::platform {

namespace {

// A second after the last ask: the screens that take a new list or replace a
// page free most of what they built in the rounds right after it. Real time,
// not the application clock: nothing observable waits for it.
constexpr guint kSettleMs = 1000;

guint& releaseSource() {
  static guint source = 0;
  return source;
}

gboolean releaseFreeMemoryNow(gpointer) {
  releaseSource() = 0;
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void releaseFreeMemorySoon() {
  if (guint source = releaseSource()) g_source_remove(source);
  releaseSource() = g_timeout_add_full(G_PRIORITY_LOW, kSettleMs, releaseFreeMemoryNow, nullptr, nullptr);
}

}  // namespace nelvo::platform
