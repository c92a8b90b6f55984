#pragma once
// Short reference codes shown to users in square brackets after a text.
#include <string>

#include "core/exceptions/app_exception.h"

namespace nelvo {

class ErrorCatalog {
 public:
  static constexpr const char* kGeneric = "#002";
  static constexpr const char* kVpnConnection = "#004";
  static constexpr const char* kNetwork = "#005";
  static constexpr const char* kServerListRefresh = "#006";
  static constexpr const char* kNoLogPath = "#007";
  static constexpr const char* kLogFileNotFound = "#008";
  static constexpr const char* kClearLogsFailed = "#009";
  static constexpr const char* kSettings = "#010";

  // The exception's own non-empty code, else #005 (network), #004 (VPN
  // connection) or #002 (anything else).
  static std::string codeFor(const AppException& exception);
  // userMessage + " [" + codeFor + "]".
  static std::string formatForUser(const AppException& exception);
  // message + " [" + code + "]".
  static std::string withGenericCode(const std::string& message, const std::string& code);
};

}  // namespace nelvo
