#pragma once
// The engine's lines on the developer trace, tagged with the class that wrote
// them (never persisted, never shown to users), redacted like log lines.
#include <string_view>

namespace nelvo {

class VexaOpenVpnTrace {
 public:
  static void trace(std::string_view source, std::string_view message);
};

}  // namespace nelvo
