#pragma once
// The account's VPN profiles on the service: list, create, rename, delete and
// disconnect them, and set, reset and reveal a profile's VPN password, all
// with the account token. Every request answers a result record; none
// raises, also not for a transport error ("connection_failed").
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error_handling/user_facing_errors.h"
#include "core/http/api_error.h"
#include "core/http/sanctum_api_client.h"
#include "platform/async/task.h"

namespace nelvo {

struct VpnProfileListItem {
  std::int64_t id = 0;
  std::string name;
  std::string username;
  bool isPrimary = false;
  bool lockedToAccount = false;
  bool isConnected = false;
  bool credentialsRevealAvailable = false;

  VpnProfileListItem copyWith(bool revealAvailable) const;
  static VpnProfileListItem fromJson(const nlohmann::json& object);
};

struct VpnProfilesListResponse {
  std::vector<VpnProfileListItem> profiles;
  bool canCreate = false;
  std::optional<std::int64_t> usedSlots;
  std::optional<std::int64_t> maxVpnAccounts;

  // From the object that holds the items ("profiles", else "data").
  static VpnProfilesListResponse fromJson(const nlohmann::json& object);
};

// A profile list, or why there is none: the screens tell a signed-out
// account, a service out of reach and a failed answer apart.
struct VpnProfilesListResult {
  std::optional<VpnProfilesListResponse> list;
  // Set exactly when there is no list: "not_authenticated" without an account
  // token, the answer's status and code for a status outside 2xx, the kind
  // network or timeout without an answer, malformed for an unreadable body.
  std::optional<ApiError> error;

  bool ok() const { return list.has_value(); }
  // Only when there is no list.
  ApiLoadFailure failure() const;
};

struct VpnProfileUpdateResult {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> errorCode;
  // The answer's "errors" by field (a refused form names its fields).
  std::optional<ValidationErrors> validationErrors;
  std::optional<VpnProfileListItem> profile;
  std::optional<int> statusCode;
  std::optional<bool> credentialsRevealAvailable;
  // Held in memory only; the caller decides what reaches the credential store.
  std::optional<std::string> echoedPassword;
  std::optional<std::string> echoedUsername;

  bool hasEchoedPassword() const;
};

class VpnProfilePasswordRevealErrors {
 public:
  static bool isAlreadyRevealed(const std::optional<std::string>& code);
  static bool isRevealExpired(const std::optional<std::string>& code);
  static bool needsPasswordReset(const std::optional<std::string>& code);
};

struct VpnProfileRevealResult {
  bool success = false;
  std::string username;
  std::string password;
  std::optional<std::string> message;
  std::optional<std::string> errorCode;
  std::optional<int> statusCode;

  bool needsPasswordReset() const { return VpnProfilePasswordRevealErrors::needsPasswordReset(errorCode); }
};

class VpnApiHttpErrors {
 public:
  // "not_found" for 404; else the body code ("sanctum_required" in any case
  // written that way); else by the status.
  static std::string codeFromStatus(int status, const std::string& bodyCode = "");
};

class VpnProfilesApiService {
 public:
  explicit VpnProfilesApiService(std::shared_ptr<SanctumApiClient> client);
  // Over a new account-token client of `account`.
  static std::unique_ptr<VpnProfilesApiService> withAccountToken(std::shared_ptr<AccountTokenSource> account);

  // Never raises; without a list the result says why.
  platform::Task<VpnProfilesListResult> listProfiles();
  platform::Task<VpnProfileUpdateResult> createProfile(std::string name, std::string username,
                                                       std::optional<std::string> email = std::nullopt,
                                                       std::optional<std::string> password = std::nullopt);
  platform::Task<VpnProfileUpdateResult> updateProfile(std::int64_t profileId, std::string name,
                                                       std::optional<std::string> username = std::nullopt);
  platform::Task<VpnProfileUpdateResult> deleteProfile(std::int64_t profileId);
  platform::Task<VpnProfileUpdateResult> disconnectProfileResult(std::int64_t profileId);
  platform::Task<bool> disconnectProfile(std::int64_t profileId);
  platform::Task<VpnProfileUpdateResult> setPassword(std::int64_t profileId, std::string newPassword);
  platform::Task<VpnProfileUpdateResult> resetPassword(std::int64_t profileId);
  platform::Task<VpnProfileRevealResult> revealPassword(std::int64_t profileId);

  // The parsing of the answers, by themselves.
  static VpnProfileUpdateResult parseMutation(const std::optional<platform::HttpResponse>& response,
                                              bool withProfile, bool withPasswordEcho);
  static VpnProfileUpdateResult parseError(int status, const std::string& body);
  static VpnProfileRevealResult parseReveal(const std::optional<platform::HttpResponse>& response);
  static std::optional<VpnProfilesListResponse> parseList(const std::string& body);

 private:
  enum class Method { get, post, patch, del };
  // The answer; none without an account token. Transport errors are raised.
  platform::Task<std::optional<platform::HttpResponse>> send(Method method, std::string path,
                                                             std::optional<std::string> body);
  platform::Task<VpnProfileUpdateResult> mutation(Method method, std::string path, std::optional<std::string> body,
                                                  bool withProfile, bool withPasswordEcho);

  std::shared_ptr<SanctumApiClient> client_;
};

}  // namespace nelvo
