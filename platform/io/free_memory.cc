#include "platform/io/free_memory.h"

#include <glib.h>
#include <malloc.h>

namespace nelvo::platform {

namespace {

bool& releasePending() {
  static bool pending = false;
  return pending;
}

gboolean releaseFreeMemoryNow(gpointer) {
  releasePending() = false;
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace

void releaseFreeMemorySoon() {
  if (releasePending()) return;
  releasePending() = true;
  g_idle_add_full(G_PRIORITY_LOW, releaseFreeMemoryNow, nullptr, nullptr);
}

}  // namespace nelvo::platform
