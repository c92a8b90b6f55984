#include "platform/io/system_library.h"

#include <glib.h>

#include "platform/io/free_memory.h"

namespace nelvo::platform::system_library {

void* open(const char* soname, const char* purpose) {
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    g_warning("%s: %s", purpose, dlerror());
    return nullptr;
  }
  // The loader read the relocation tables of the library (and of what it
  // links) once, just now; their pages need not stay.
  releaseLoaderTablesSoon();
  return library;
}

void warnIncomplete(const char* soname, const char* purpose) {
  g_warning("%s: %s lacks a call this program uses", purpose, soname);
}

}  // namespace nelvo::platform::system_library
