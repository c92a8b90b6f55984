#pragma once
#include <optional>

#include "core/models/wall_time.h"
#include "core/services/auth/auth_data.h"

namespace nelvo {

// Whether a tunnel session record is still good for use, by its token end or
// its own end.
class TunnelSessionValidation {
 public:
  static bool isValid(const AuthData& data);
  // The first of the record's and the user's end that is neither blank nor
  // "null", parsed; none when both are blank or it does not parse.
  static std::optional<WallTime> parseExpiry(const AuthData& data);
};

}  // namespace nelvo
