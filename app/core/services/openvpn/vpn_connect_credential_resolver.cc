/*
 * Works out from a profile's text how openvpn will get its credentials, and picks the username and
 * password to hand over. The text is scanned once into lower-case lines without comments, which
 * the later searches use. shouldDeferToInlineAuth builds on that result.
 */
#include "core/services/openvpn/vpn_connect_credential_resolver.h"

#include <cctype>
#include <string_view>

#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

using text::trimView;

}  // namespace

std::string VpnConnectCredentialResolver::describeConfigAuthMode(const std::string& config) {
  std::string joined;
  bool plainDirective = false;
  std::size_t start = 0;
  while (start <= config.size()) {
    std::size_t end = config.find('\n', start);
    std::string_view line(config.data() + start, (end == std::string::npos ? config.size() : end) - start);
    line = trimView(line);
    // openvpn reads both '#' and ';' lines as comments.
    if (!line.empty() && line.front() != '#' && line.front() != ';') {
      std::string lower;
      for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // The directive is 14 characters long, so index 14 must be a space: "auth-user-pass file"
      // counts, "auth-user-pass-x" does not.
      if (lower == "auth-user-pass" ||
          (lower.rfind("auth-user-pass", 0) == 0 && lower.size() > 14 &&
           std::isspace(static_cast<unsigned char>(lower[14]))))
        plainDirective = true;
      if (!joined.empty()) joined += '\n';
      joined += lower;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  auto has = [&](std::string_view p) { return joined.find(p) != std::string::npos; };
  // Tested before plainDirective, because "auth-user-pass [[inline]]" sets that flag too.
  if (has("auth-user-pass") && (has("[[inline]]") || has("<auth-user-pass>"))) return "inline_auth_user_pass";
  if (plainDirective) return "auth_user_pass_requires_client_password";
  if (has("<cert>") || has("<key>")) return "cert_or_key_auth";
  return "unknown";
}

std::pair<std::string, std::string> VpnConnectCredentialResolver::resolve(
    const std::optional<std::string>& authMode, const std::optional<std::string>& password,
    const std::optional<std::string>& username, const std::optional<std::string>& alias,
    const std::optional<std::string>& source) {
  if (!AuthServerConfigFetcher::isPartnerRow(alias, source, authMode)) return {"", ""};
  // The username is trimmed but the password is kept as given, since spaces may belong to it. If
  // either is empty, both come back empty, never half a pair.
  const std::string user = text::trim(username.value_or(""));
  const std::string pass = password.value_or("");
  if (user.empty() || pass.empty()) return {"", ""};
  return {user, pass};
}

bool VpnConnectCredentialResolver::shouldDeferToInlineAuth(const std::string& config, const std::string& password) {
  // A given password wins, and the profile is then not scanned.
  return password.empty() && describeConfigAuthMode(config) == "inline_auth_user_pass";
}

}  // namespace nelvo
