#include "platform/io/system_library.h"

#include <glib.h>

namespace nelvo::platform::system_library {

void* open(const char* soname, const char* purpose) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) g_warning("%s: %s", purpose, dlerror());
  return library;
}

void warnIncomplete(const char* soname, const char* purpose) {
  g_warning("%s: %s lacks a call this program uses", purpose, soname);
}

}  // namespace nelvo::platform::system_library
