/*
 * Chooses the error code for a failed status: 404 comes first, then a non-blank code from the
 * body, then the status alone.
 */
#include "core/http/vpn_api_http_errors.h"

#include <strings.h>

namespace nelvo {

std::string VpnApiHttpErrors::codeFromStatus(int status, const std::optional<std::string>& bodyCode) {
  if (status == 404) return "not_found";
  if (bodyCode) {
    auto b = bodyCode->find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      auto e = bodyCode->find_last_not_of(" \t\r\n");
      std::string code = bodyCode->substr(b, e - b + 1);
      // Other letter cases become the lowercase spelling, so callers can compare exactly.
      if (strcasecmp(code.c_str(), "sanctum_required") == 0) return "sanctum_required";
      return code;
    }
  }
  if (status == 403) return "sanctum_required";
  if (status == 401) return "not_authenticated";
  if (status < 500) return "request_failed";
  return "server_error";
}

}  // namespace nelvo
