#pragma once
// Developer trace of the engine: diagnostic lines tagged with the class that
// wrote them. Never persisted and never shown to users. Printed to standard
// error only when NELVO_DEV_TRACE is set; tests may install a sink to read it.
#include <functional>
#include <string>
#include <string_view>

namespace nelvo {

class VexaOpenVpnTrace {
 public:
  using Sink = std::function<void(const std::string& source, const std::string& message)>;

  static void trace(std::string_view source, std::string_view message);
  // Replaces the sink (nullptr restores the default).
  static void setSink(Sink sink);
};

}  // namespace nelvo
