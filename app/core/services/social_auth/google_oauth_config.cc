/*
 * Supplies the settings of the Google sign-in: client id, endpoints and client secret. The first
 * three come from the build unless an override is set, while the secret is read afresh from a file
 * near the executable on each call. The overrides are one process-wide record without a lock,
 * shared by the setters and getters.
 */
#include "core/services/social_auth/google_oauth_config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/constants/app_constants.h"
#include "platform/io/json_read.h"
#include "core/utils/app_logger.h"

#ifndef NELVO_GOOGLE_AUTH_ENDPOINT
#define NELVO_GOOGLE_AUTH_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth"
#endif
#ifndef NELVO_GOOGLE_TOKEN_ENDPOINT
#define NELVO_GOOGLE_TOKEN_ENDPOINT "https://oauth2.googleapis.com/token"
#endif

namespace nelvo {

namespace {
// An unset member means the real value. A client id set to "" still counts as set, and so switches
// Google sign-in off.
struct Overrides {
  std::optional<std::string> auth;
  std::optional<std::string> token;
  std::optional<std::string> clientId;
  std::optional<std::string> exeDir;
};
Overrides& overrides() {
  static Overrides o;
  return o;
}

// Follows the Linux link to the running program: /opt/app/nelvovpn gives /opt/app. A failure gives
// none, which leaves candidatePaths() empty.
std::optional<std::string> executableDir() {
  if (overrides().exeDir) return overrides().exeDir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path().string();
}

// Null and blank values count as no secret, so the lookup can go on to the next place.
std::optional<std::string> secretOf(const nlohmann::json& member) {
  if (member.is_null()) return std::nullopt;
  auto text = ModelJson::trim(ModelJson::textForm(member));
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace

std::string GoogleOAuthConfig::clientId() {
  if (overrides().clientId) return ModelJson::trim(*overrides().clientId);
  return AppConstants::googleClientId();
}
std::string GoogleOAuthConfig::authorizationEndpoint() {
  return overrides().auth.value_or(NELVO_GOOGLE_AUTH_ENDPOINT);
}
std::string GoogleOAuthConfig::tokenEndpoint() { return overrides().token.value_or(NELVO_GOOGLE_TOKEN_ENDPOINT); }

void GoogleOAuthConfig::setEndpointsForTesting(std::optional<std::string> authorizationEndpoint,
                                               std::optional<std::string> tokenEndpoint) {
  overrides().auth = std::move(authorizationEndpoint);
  overrides().token = std::move(tokenEndpoint);
}
void GoogleOAuthConfig::setClientIdForTesting(std::optional<std::string> clientId) {
  overrides().clientId = std::move(clientId);
}
void GoogleOAuthConfig::setExecutableDirForTesting(std::optional<std::string> dir) {
  overrides().exeDir = std::move(dir);
}

std::vector<std::string> GoogleOAuthConfig::candidatePaths() {
  auto dir = executableDir();
  if (!dir) return {};
  // Order matters: a usable file in config/ wins over one directly beside the executable.
  return {*dir + "/config/google_oauth_web_client.json", *dir + "\\config\\google_oauth_web_client.json",
          *dir + "/google_oauth_web_client.json", *dir + "\\google_oauth_web_client.json"};
}

// A file that cannot be read or parsed is logged and skipped, as is one without a secret, so a
// broken first file does not hide a good later one. Nothing is cached.
std::string GoogleOAuthConfig::resolveWebClientSecret() {
  for (const auto& path : candidatePaths()) {
    std::error_code ec;
    // The error-code form reports a failed check as "not a file" instead of throwing outside the
    // try block.
    if (!std::filesystem::is_regular_file(path, ec)) continue;
    try {
      std::ifstream in(path);
      if (!in) throw std::runtime_error("cannot read the file");
      std::stringstream buffer;
      buffer << in.rdbuf();
      auto doc = nlohmann::json::parse(buffer.str());
      if (!doc.is_object()) throw std::runtime_error("not a JSON object");
      std::optional<std::string> secret;
      const auto& web = ModelJson::member(doc, "web");
      if (web.is_object()) secret = secretOf(ModelJson::member(web, "client_secret"));
      // The secret nested under "web" comes first; a top-level client_secret serves only when that
      // one is absent or blank.
      if (!secret) secret = secretOf(ModelJson::member(doc, "client_secret"));
      if (secret) {
        AppLogger::system("Google OAuth secret source: install_config");
        return *secret;
      }
    } catch (const std::exception& e) {
      AppLogger::system("Could not parse Google OAuth secrets at " + path + ": " + e.what());
    }
  }
  // The empty string is the "not found" signal that obtainIdToken turns into
  // missing_client_secret.
  return "";
}

}  // namespace nelvo
