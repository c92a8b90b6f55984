#pragma once
// Google sign-in on the desktop: OAuth 2.0 authorisation code with PKCE
// (S256) and a loopback redirect to 127.0.0.1:8400/oauth2callback. Yields the
// OpenID Connect id token or throws GoogleDesktopOAuthException.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/async/task.h"
#include "platform/plugins/url_launcher.h"

namespace nelvo {

class GoogleDesktopOAuthException : public std::runtime_error {
 public:
  explicit GoogleDesktopOAuthException(std::string code, std::optional<std::string> message = std::nullopt);
  const std::string& code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }
  // "GoogleDesktopOAuthException(code)" or "GoogleDesktopOAuthException(code: message)".
  std::string toString() const { return what(); }

 private:
  std::string code_;
  std::optional<std::string> message_;
};

class GoogleDesktopOAuthFlow {
 public:
  static constexpr int kLoopbackPort = 8400;
  static constexpr const char* kCallbackPath = "/oauth2callback";
  static constexpr int kCallbackWaitSeconds = 300;

  // "http://127.0.0.1:8400/oauth2callback" (the port of this run).
  static std::string redirectUri();
  struct Dependencies {
    // The browser opener.
    std::function<std::shared_ptr<platform::UrlLauncher>()> urlLauncher;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();
  // Tests: another loopback port (parallel test processes), 0 = the fixed one.
  static void setLoopbackPortForTesting(int port);

  // PKCE helpers: 43-character state, 86-character verifier, S256 challenge.
  static std::string newState();
  static std::string newCodeVerifier();
  static std::string codeChallenge(const std::string& verifier);

  static platform::Task<std::string> obtainIdToken();
};

}  // namespace nelvo
