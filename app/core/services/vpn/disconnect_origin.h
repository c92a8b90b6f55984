#pragma once
// Which disconnect origins keep the session lease: a switch moves the tunnel
// to another server within the same session.
#include <string>

#include "core/utils/text_utils.h"

namespace nelvo {

class DisconnectOrigin {
 public:
  static bool keepsSessionLease(const std::string& origin) {
    if (origin.empty()) return false;
    return text::contains(text::lower(origin), "switch");
  }
};

}  // namespace nelvo
