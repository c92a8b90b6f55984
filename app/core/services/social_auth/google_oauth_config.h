#pragma once
// Google OAuth client settings: the client id and Google's endpoints are
// build-time settings; the client secret is an install-time file beside the
// executable ("google_oauth_web_client.json"). The program carries no secret.
#include <optional>
#include <string>
#include <vector>

namespace nelvo {

class GoogleOAuthConfig {
 public:
  // The build's client id (-DNELVO_GOOGLE_CLIENT_ID), trimmed; empty when the
  // build has none, and Google sign-in is then off.
  static std::string clientId();
  static std::string authorizationEndpoint();  // https://<auth host>/o/oauth2/v2/auth
  static std::string tokenEndpoint();          // https://<token host>/token
  // The first candidate file that yields a non-empty secret, else "".
  static std::string resolveWebClientSecret();
  // The candidate files, in lookup order (none when the executable's
  // directory is unknown).
  static std::vector<std::string> candidatePaths();

  // Tests: endpoints on loopback, another client id, another executable directory.
  static void setEndpointsForTesting(std::optional<std::string> authorizationEndpoint,
                                     std::optional<std::string> tokenEndpoint);
  static void setClientIdForTesting(std::optional<std::string> clientId);
  static void setExecutableDirForTesting(std::optional<std::string> dir);
};

}  // namespace nelvo
