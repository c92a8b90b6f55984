#pragma once
#include <optional>
#include <string>

namespace nelvo {

// Maps a failed HTTP status (and the body's machine code) to an error code.
class VpnApiHttpErrors {
 public:
  static std::string codeFromStatus(int status, const std::optional<std::string>& bodyCode = std::nullopt);
};

}  // namespace nelvo
