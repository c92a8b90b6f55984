#pragma once
// Users never see raw error text. These operations turn what a failure left
// behind (an error object, a server message, an error code, validation errors
// by field) into one text of the message catalogue, or, where a server
// message is plainly meant for people, into that message itself. None of
// them fails.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "l10n/app_localizations.h"

namespace nelvo {

// Validation errors as the service sends them in "errors": field name to a
// list of texts, in the service's order.
using ValidationErrors = std::vector<std::pair<std::string, std::vector<std::string>>>;

class UserFacingErrors {
 public:
  using Text = std::optional<std::string>;
  // The error code of a sign-in whose session could not be stored because
  // the secure credential storage is not available (locked keyring,
  // unusable key).
  static constexpr const char* kCredentialStorageUnavailable = "credential_storage_unavailable";
  using Count = std::optional<std::int64_t>;

  // Reads an "errors" object; none when it is absent or not an object.
  // Non-string entries of a list are skipped; a single string counts as a list of one.
  static std::optional<ValidationErrors> validationErrorsFromJson(const nlohmann::json& errors);

  // --- VPN connection texts.
  // `error` wins over `rawMessage` when both are given.
  static std::string vpn(const AppLocalizations& l, std::exception_ptr error = nullptr, Text rawMessage = std::nullopt);
  static bool shouldSuppressVpnError(std::exception_ptr error);
  static std::string socialProviderFallback(const AppLocalizations& l);

  // --- Feature tables.
  static std::string auth(const AppLocalizations& l, const std::string& fallback, Text message,
                          Text errorCode = std::nullopt,
                          const std::optional<ValidationErrors>& validationErrors = std::nullopt,
                          bool loginContext = false);
  static std::string registration(const AppLocalizations& l, Text errorCode, Text message,
                                  const std::optional<ValidationErrors>& validationErrors);
  static std::string socialAuth(const AppLocalizations& l, Text errorCode, Text message,
                                const std::optional<ValidationErrors>& validationErrors);
  static std::string referrals(const AppLocalizations& l, Count codeLimit, Text errorCode,
                               const std::string& fallback, Text message, Count retryAfterSeconds);
  static std::string referralsPayout(const AppLocalizations& l, Text errorCode, const std::string& fallback,
                                     Text message, Count retryAfterSeconds);
  static std::string support(const AppLocalizations& l, Text errorCode, const std::string& fallback, Text message);
  static std::string vpnProfileUpdate(const AppLocalizations& l, Text errorCode, const std::string& fallback,
                                      std::optional<int> httpStatus, Text message);

  // The longest service text shown, in characters.
  static constexpr long kServiceTextMaxChars = 300;
  // A message the service wrote for people, made fit to show as plain text
  // (it is never read as markup): valid UTF-8, control characters and runs of
  // blanks made one blank, cut to kServiceTextMaxChars with an ellipsis.
  // None when it is blank, or reads as a developer's or infrastructure text.
  static std::optional<std::string> serviceText(Text message);
  // The service's words for the fields a form post refused: the first text
  // fit to show of each field (serviceText), one a line, in the service's
  // order. None when there is none.
  static std::optional<std::string> serviceFieldText(const std::optional<ValidationErrors>& errors);

  // --- Shared machinery (also used by the VPN authentication failure
  // handling and the VPN profile screen).
  static std::string _sanitizeMessage(const AppLocalizations& l, Text message, const std::string& fallback);
  static std::optional<std::string> _validationFieldMessage(const AppLocalizations& l,
                                                            const std::optional<ValidationErrors>& errors,
                                                            bool loginContext, bool usernameTakenDefault,
                                                            bool knownFieldsOnly = false);
  static bool _looksDeveloperMessage(const std::string& text);
  static bool _looksApiInfrastructureMessage(const std::string& text);
  static bool _isAllowlistedUserMessage(const std::string& text);
  static bool _looksLikeBadCredentials(const std::string& text);
  static std::string _rawErrorText(std::exception_ptr error);
  static std::optional<std::string> _extractVpnDetail(std::exception_ptr error, Text rawMessage);
  static std::string _stripExceptionPrefixes(const std::string& text);
  static std::optional<std::string> _joinNonEmpty(const std::vector<std::string>& texts);
};

}  // namespace nelvo
