#pragma once
// System libraries opened on their first use instead of with the program.
// Each one costs its load, its relocations and the start-up code of
// everything it links, on every start, although the first frame calls none
// of them. A library opened here stays for the life of the process.
#include <dlfcn.h>

namespace nelvo::platform::system_library {

// The library named `soname`, or null (and a warning saying what `purpose`
// cannot do) when it cannot be opened.
void* open(const char* soname, const char* purpose);

// Binds `slot` to the library's `name`; false when the library lacks it.
template <typename Fn>
bool bind(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(dlsym(library, name));
  return slot != nullptr;
}

}  // namespace nelvo::platform::system_library
