#pragma once
// The one process-wide logger. Every line is redacted before it is written.
#include <optional>
#include <string>

#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo {

class AppLogger {
 public:
  static void info(const std::string& message, const std::string& category = "general");
  static void warning(const std::string& message, const std::string& category = "general");
  static void error(const std::string& message, const std::string& category = "general",
                    const std::optional<std::string>& error = std::nullopt,
                    const std::optional<std::string>& stackTrace = std::nullopt);
  static void success(const std::string& message);
  static void system(const std::string& message);
  static void performance(const std::string& message);
  static void auth(const std::string& message, bool isError = false);
  static void network(const std::string& message, bool isError = false);
  static void cache(const std::string& message, bool isError = false);
  static void vpn(const std::string& message, bool mirrorToOpenVpnLog = false, bool isError = false);
  static void openvpn(const std::string& message);

  // The developer trace: never persisted, never shown to users.
  static void trace(const std::string& source, const std::string& message);

  // Live streams for the logs screen (delivery in a later loop turn).
  static platform::Stream<std::string> appLogStream();
  static platform::Stream<std::string> openVpnLogStream();
};

}  // namespace nelvo
