#pragma once
// System libraries opened on their first use instead of with the program.
// Each one costs its load, its relocations and the start-up code of
// everything it links, on every start, although the first frame calls none
// of them. A library opened here stays for the life of the process.
#include <dlfcn.h>

#include <memory>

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

// Warns that `soname` lacks a call, so `purpose` cannot be done.
void warnIncomplete(const char* soname, const char* purpose);

// The table of calls `bindAll(library, calls)` fills from `soname`, kept for
// the life of the process; null (with a warning naming `purpose`) when the
// library cannot be opened or lacks one of the calls. Called once, from the
// initialiser of a function-local static.
template <typename Calls, typename BindAll>
const Calls* load(const char* soname, const char* purpose, BindAll bindAll) {
  void* library = open(soname, purpose);
  if (!library) return nullptr;
  auto calls = std::make_unique<Calls>();
  if (bindAll(library, *calls)) return calls.release();
  warnIncomplete(soname, purpose);
  return nullptr;
}

}  // namespace nelvo::platform::system_library
