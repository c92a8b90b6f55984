#pragma once
// Turns a name that came from outside (a server alias, a server id) into a
// file name that cannot leave its directory.
#include <string>

namespace nelvo {

// Maps `name` to a file name stem of 1 to 64 characters out of
// [A-Za-z0-9._-], never "." or "..". Names that are already such a stem stay
// as they are; others get a short hash so that distinct names stay distinct.
std::string safeFileStem(const std::string& name);

}  // namespace nelvo
