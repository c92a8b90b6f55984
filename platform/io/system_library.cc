#include "platform/io/system_library.h"

#include <glib.h>

namespace nelvo::platform::system_library {

void* open(const char* soname, const char* purpose) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) g_warning("%s: %s", purpose, dlerror());
  return library;
}

}  // namespace nelvo::platform::system_library
