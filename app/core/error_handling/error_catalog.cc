/*
 * Picks an exception's reference code, from its own code or else its type, and appends it in
 * brackets to the text for the user.
 */
#include "core/error_handling/error_catalog.h"

namespace nelvo {

std::string ErrorCatalog::codeFor(const AppException& exception) {
  // An empty code counts as none and lets the type decide.
  if (exception.code() && !exception.code()->empty()) return *exception.code();
  if (dynamic_cast<const NetworkException*>(&exception)) return kNetwork;
  if (dynamic_cast<const VpnConnectionException*>(&exception)) return kVpnConnection;
  return kGeneric;
}

std::string ErrorCatalog::formatForUser(const AppException& exception) {
  return withGenericCode(exception.userMessage(), codeFor(exception));
}

std::string ErrorCatalog::withGenericCode(const std::string& message, const std::string& code) {
  return message + " [" + code + "]";
}

}  // namespace nelvo
