// Every row of the user-facing error tables, plus the server-message test and
// the validation rules, against the English catalogue (whose texts for these
// keys are all distinct, so the text identifies the key).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error_handling/user_facing_errors.h"
#include "core/exceptions/app_exception.h"
#include "core/exceptions/vpn_exception.h"

namespace nelvo {
namespace {

using Pick = std::function<std::string(const AppLocalizations&)>;
// Builds a function that calls the named catalogue method. It has to be a macro because the
// argument is a method name, which then reads like a key in the tables; the text is looked up only
// when a row is compared.
#define K(key) Pick([](const AppLocalizations& l) { return l.key(); })
// Matches the "FALLBACK" argument the tests pass in, so a row that expects it says that no rule
// applied and the caller's own text came back.
const Pick kFallback = [](const AppLocalizations&) { return std::string("FALLBACK"); };

// The catalogue that both the tested calls and the expected texts use, so a row fails on a wrong
// key and not on changed wording.
const AppLocalizations& en() { return AppLocalizations::forLocale("en"); }

using Text = std::optional<std::string>;

// The message stands last and defaults to nothing, so a row about a code can leave it out and its
// result then rests on the code alone.
struct CodeCase {
  Text code;
  Pick expected;
  Text message = std::nullopt;
};

// Runs one table through an adapter that fills in the arguments particular to the tested function.
// Every row shares a single expectation, so the table name, code and message are printed to tell
// which row failed.
void expectRows(const char* table, const std::vector<CodeCase>& rows,
                const std::function<std::string(const CodeCase&)>& call) {
  for (const auto& row : rows) {
    EXPECT_EQ(call(row), row.expected(en())) << table << " code=" << row.code.value_or("<none>")
                                             << " message=" << row.message.value_or("<none>");
  }
}

// The last row has no code and shows that the message is consulted then. The last argument of the
// call tells whether the user is signing in, and the checks after the table show how it changes
// the answer.
TEST(UserFacingErrorTables, Auth) {
  const std::vector<CodeCase> rows = {
      {"dashboard_not_ready", K(verifyEmailToSetPassword)},
      {"not_authenticated", K(signInRequired)},
      {"sanctum_required", K(changeVpnPasswordRequiresSanctum)},
      {"not_found", K(vpnProfilesPasswordApiUnavailable)},
      {"404", K(vpnProfilesPasswordApiUnavailable)},
      {"invalid_credentials", K(errInvalidCredentials)},
      {"auth_failed", K(errInvalidCredentials)},
      {"unauthenticated", K(errInvalidCredentials)},
      {"too_many_attempts", K(errTooManyAttempts)},
      {"rate_limited", K(errTooManyAttempts)},
      {"RATE_LIMITED", K(errTooManyAttempts)},  // codes compare lower-cased
      {"email_not_verified", K(verifyEmailToSetPassword)},
      {"dashboard_password_not_set", K(errDashboardPasswordNotSet)},
      {"dashboard_password_already_set", K(errDashboardPasswordAlreadySet)},
      {"invalid_current_password", K(errInvalidCurrentPassword)},
      {"invalid_reset_token", K(vpnCredentialsResetFailed)},
      {"connection_failed", K(errConnectionFailed)},
      {"credential_storage_unavailable", K(errCredentialStorageUnavailable)},
      {"something_else", kFallback},
      {std::nullopt, K(errInvalidCredentials), "Invalid credentials"},
  };
  expectRows("auth", rows, [](const CodeCase& r) {
    return UserFacingErrors::auth(en(), "FALLBACK", r.message, r.code, std::nullopt, false);
  });
  // In a sign-in the bad-credentials test comes before the server message test.
  EXPECT_EQ(UserFacingErrors::auth(en(), "FALLBACK", "Login invalid", std::nullopt, std::nullopt, true),
            en().errInvalidCredentials());
  // The same refused password reads differently by situation. During a sign-in it only means bad
  // credentials; when a new password is being set, the user is told the length rule.
  ValidationErrors password = {{"password", {"too short"}}};
  EXPECT_EQ(UserFacingErrors::auth(en(), "FALLBACK", std::nullopt, "validation_error", password, true),
            en().errInvalidCredentials());
  EXPECT_EQ(UserFacingErrors::auth(en(), "FALLBACK", std::nullopt, "validation_error", password, false),
            en().useAtLeast8Characters());
}

// This function takes no fallback text: an unknown code or an unusable message gives the "could
// not create account" text, so the SQLSTATE message never reaches the user.
TEST(UserFacingErrorTables, Registration) {
  const std::vector<CodeCase> rows = {
      {"email_taken", K(errEmailAlreadyRegistered)},
      {"email_already_exists", K(errEmailAlreadyRegistered)},
      {"vpn_username_taken", K(errVpnUsernameTaken)},
      {"too_many_attempts", K(errTooManyAttempts)},
      {"rate_limited", K(errTooManyAttempts)},
      {"other", K(couldNotCreateAccount)},
      {std::nullopt, K(couldNotCreateAccount), "Server exploded: SQLSTATE[42S02]"},
  };
  expectRows("registration", rows,
             [](const CodeCase& r) { return UserFacingErrors::registration(en(), r.code, r.message, std::nullopt); });
  // Wording about uniqueness is read as a name already in use.
  ValidationErrors username = {{"vpn_username", {"must be unique"}}};
  EXPECT_EQ(UserFacingErrors::registration(en(), "validation_error", std::nullopt, username),
            en().errVpnUsernameTaken());
  // Other readable wording about the name is shown as the service sent it, apart from the blanks
  // around it.
  ValidationErrors usernameWord = {{"vpn_username", {"  The vpn username format is invalid. "}}};
  EXPECT_EQ(UserFacingErrors::registration(en(), "validation_error", std::nullopt, usernameWord),
            "The vpn username format is invalid.");
}

// Bad tokens and unknown codes share the general sign-in failure text, while an existing account,
// a taken name, rate limits and connection trouble keep texts of their own.
TEST(UserFacingErrorTables, SocialAuth) {
  const std::vector<CodeCase> rows = {
      {"account_exists_use_password", K(errAccountExistsUsePassword)},
      {"invalid_token", K(errGoogleSignInFailed)},
      {"not_authenticated", K(errGoogleSignInFailed)},
      {"unauthenticated", K(errGoogleSignInFailed)},
      {"vpn_username_taken", K(errVpnUsernameTaken)},
      {"too_many_attempts", K(errTooManyAttempts)},
      {"rate_limited", K(errTooManyAttempts)},
      {"connection_failed", K(errConnectionFailed)},
      {"credential_storage_unavailable", K(errCredentialStorageUnavailable)},
      {"other", K(errGoogleSignInFailed)},
  };
  expectRows("socialAuth", rows,
             [](const CodeCase& r) { return UserFacingErrors::socialAuth(en(), r.code, r.message, std::nullopt); });
  struct V {
    ValidationErrors errors;
    Pick expected;
  };
  // All rows are sent with the same code and message, so only the refused field and its wording
  // can make the difference. For "email", wording about being taken means a registered address,
  // and other wording means a malformed one.
  const std::vector<V> validation = {
      {{{"provider", {"unsupported"}}}, K(errGoogleSignInFailed)},
      {{{"id_token", {"expired"}}}, K(errGoogleSignInFailed)},
      {{{"email", {"has already been taken"}}}, K(errEmailAlreadyRegistered)},
      {{{"email", {"is not an e-mail"}}}, K(errFieldEmailInvalid)},
      {{{"nickname", {"bad"}}}, K(errGoogleSignInFailed)},  // unknown field only: server message test
  };
  for (const auto& v : validation)
    EXPECT_EQ(UserFacingErrors::socialAuth(en(), "validation_error", "Validation failed", v.errors), v.expected(en()));
}

// The limit of 3 and the wait of 30 are passed with every row, and the expected texts contain
// them, so these rows also check that the numbers reach the right text.
TEST(UserFacingErrorTables, Referrals) {
  const std::vector<CodeCase> rows = {
      {"referral_code_limit_reached", [](const AppLocalizations& l) { return l.referralsCodeLimitReached(3); }},
      {"max_codes_reached", [](const AppLocalizations& l) { return l.referralsCodeLimitReached(3); }},
      {"referral_bootstrap_code_locked", K(referralsBootstrapCodeLocked)},
      {"cannot_archive_sole_bootstrap_code", K(referralsBootstrapCodeLocked)},
      {"rate_limited", [](const AppLocalizations& l) { return l.referralsRateLimited(30); }},
      {"not_authenticated", K(referralsSanctumRequired)},
      {"unauthenticated", K(referralsSanctumRequired)},
      {"other", kFallback},
  };
  expectRows("referrals", rows, [](const CodeCase& r) {
    return UserFacingErrors::referrals(en(), 3, r.code, "FALLBACK", r.message, 30);
  });
  // Without a limit from the caller the text falls back to 5.
  EXPECT_EQ(UserFacingErrors::referrals(en(), std::nullopt, "max_codes_reached", "FALLBACK", std::nullopt,
                                        std::nullopt),
            en().referralsCodeLimitReached(5));
  // A wait of 0 is treated as unknown, so the text without a number is used.
  EXPECT_EQ(UserFacingErrors::referrals(en(), std::nullopt, "rate_limited", "FALLBACK", std::nullopt, 0),
            en().errTooManyAttempts());
}

// Without a code, key words in the message decide, whatever their case: "Amount Exceeds available
// balance" gives the balance text. Both "minimum" and "threshold" wording lead to the threshold
// text.
TEST(UserFacingErrorTables, ReferralsPayout) {
  const std::vector<CodeCase> rows = {
      {"stripe_connect_onboarding_failed", K(payoutsStripeConnectFailed)},
      {"stripe_connect_required", K(payoutsStripeConnectRequired)},
      {"stripe_not_connected", K(payoutsStripeConnectRequired)},
      {"amount_below_threshold", K(payoutsAmountBelowThreshold)},
      {"payout_below_threshold", K(payoutsAmountBelowThreshold)},
      {"below_threshold", K(payoutsAmountBelowThreshold)},
      {"amount_exceeds_balance", K(payoutsAmountExceedsBalance)},
      {"payout_exceeds_balance", K(payoutsAmountExceedsBalance)},
      {"rate_limited", [](const AppLocalizations& l) { return l.referralsRateLimited(12); }},
      {"not_authenticated", K(referralsSanctumRequired)},
      {"unauthenticated", K(referralsSanctumRequired)},
      {std::nullopt, K(payoutsStripeConnectRequired), "Please connect your payout account first"},
      {std::nullopt, K(payoutsAmountExceedsBalance), "Amount Exceeds available balance"},
      {std::nullopt, K(payoutsAmountBelowThreshold), "The minimum payout is 50"},
      {std::nullopt, K(payoutsAmountBelowThreshold), "amount below threshold"},
      {std::nullopt, kFallback, "nope"},
  };
  expectRows("referralsPayout", rows, [](const CodeCase& r) {
    return UserFacingErrors::referralsPayout(en(), r.code, "FALLBACK", r.message, 12);
  });
  // As with referrals, a wait of 0 selects the text that names no time.
  EXPECT_EQ(UserFacingErrors::referralsPayout(en(), "rate_limited", "FALLBACK", std::nullopt, 0),
            en().errTooManyAttempts());
}

// A missing ticket has its own text, but a plain "not found" is reported as a loading failure,
// whether it arrives as a code or as "404" inside the message.
TEST(UserFacingErrorTables, Support) {
  const std::vector<CodeCase> rows = {
      {"ticket_not_found", K(errSupportTicketNotFound)},
      {"ticket_already_closed", K(errSupportTicketAlreadyClosed)},
      {"ticket_not_closed", K(errSupportTicketNotClosed)},
      {"ticket_review_already_submitted", K(errSupportTicketReviewAlreadySubmitted)},
      {"ticket_closed_cannot_reply", K(errSupportTicketClosedCannotReply)},
      {"not_authenticated", K(supportSanctumRequired)},
      {"unauthenticated", K(supportSanctumRequired)},
      {"not_found", K(supportLoadFailed)},
      {"http_404", K(supportLoadFailed)},
      {std::nullopt, K(supportLoadFailed), "Request failed with 404"},
      {std::nullopt, kFallback, "nope"},
  };
  expectRows("support", rows,
             [](const CodeCase& r) { return UserFacingErrors::support(en(), r.code, "FALLBACK", r.message); });
}

// Tests the order of status, code and message. A 503 lets the service's message through even
// though the code is a known one; with 409 the same code gives the caller's fallback and the
// message is ignored.
TEST(UserFacingErrorTables, VpnProfileUpdate) {
  struct Row {
    Text code;
    std::optional<int> status;
    Pick expected;
  };
  // Chosen to pass the server message filter, so a result tells whether the function used the
  // message or the fallback.
  const Text message = "Please try again later.";
  const Pick sanitized = [](const AppLocalizations&) { return std::string("Please try again later."); };
  const std::vector<Row> rows = {
      {"PRIMARY_PROFILE_LOCKED", std::nullopt, K(errPrimaryProfileLocked)},
      {"sanctum_required", std::nullopt, K(vpnProfilesSanctumRequired)},  // compared in upper case
      {"VPN_PASSWORD_ALREADY_REVEALED", std::nullopt, K(vpnProfilesPasswordAlreadyRevealed)},
      {"VPN_PASSWORD_REVEAL_EXPIRED", std::nullopt, K(vpnProfilesPasswordRevealExpired)},
      {"NOT_FOUND", std::nullopt, K(vpnProfilesPasswordApiUnavailable)},
      {"404", std::nullopt, K(vpnProfilesPasswordApiUnavailable)},
      {"SERVER_ERROR", std::nullopt, sanitized},
      {"PROFILE_ALREADY_CONNECTED", 503, sanitized},  // the status row comes first
      {"PROFILE_ALREADY_CONNECTED", 409, kFallback},
      {std::nullopt, std::nullopt, sanitized},
  };
  for (const auto& r : rows)
    EXPECT_EQ(UserFacingErrors::vpnProfileUpdate(en(), r.code, "FALLBACK", r.status, message), r.expected(en()))
        << r.code.value_or("<none>");
}

// Several rows contain words of two rules and fix their order. "Authentication failed after
// network error" counts as an authentication problem and gets the general text, not the connection
// text. "Partner VPN credentials missing" asks the user to try again or choose another server,
// while plain "missing credentials" gives the general text.
TEST(UserFacingVpnTexts, EveryRowOfTheDetailTable) {
  struct Row {
    std::string detail;
    Pick expected;
  };
  const std::vector<Row> rows = {
      {"Sign in required", K(signInRequired)},
      {"user not authenticated", K(signInRequired)},
      {"Unauthenticated.", K(signInRequired)},
      {"partner_credentials_unavailable", K(tryAgainOrChooseServer)},
      {"Partner VPN credentials missing", K(tryAgainOrChooseServer)},
      {"Credentials are temporarily unavailable", K(tryAgainOrChooseServer)},
      {"partner_access_denied", K(notificationVpnConnectionFailedGeneric)},
      {"Authentication failed after network error", K(notificationVpnConnectionFailedGeneric)},
      {"missing credentials", K(notificationVpnConnectionFailedGeneric)},
      {"NEED_CREDENTIALS", K(notificationVpnConnectionFailedGeneric)},
      {"AUTH_FAILED", K(notificationVpnConnectionFailedGeneric)},
      {"network error", K(errConnectionFailed)},
      {"Lost network connection", K(errConnectionFailed)},
      {"no_connection", K(errConnectionFailed)},
      {"NoNetwork", K(errConnectionFailed)},
      {"Failed to get server configuration", K(errConnectionFailed)},
      {"something unexpected", K(notificationVpnConnectionFailedGeneric)},
  };
  for (const auto& r : rows) EXPECT_EQ(UserFacingErrors::vpn(en(), nullptr, r.detail), r.expected(en())) << r.detail;

  // With neither an error nor a detail text, the general failure text is used.
  EXPECT_EQ(UserFacingErrors::vpn(en()), en().notificationVpnConnectionFailedGeneric());
  // An exception name in front and an action in brackets at the end do not keep the text from
  // being recognised.
  EXPECT_EQ(UserFacingErrors::vpn(en(), nullptr,
                                  "VpnServiceException: Connection failed: network error (action: connect)"),
            en().errConnectionFailed());
  // The message "x" says nothing, so the type of the error alone leads to the connection text.
  EXPECT_EQ(UserFacingErrors::vpn(en(), std::make_exception_ptr(ConnectivityException("x"))),
            en().errConnectionFailed());
  // The type decides here too: the message "network error" would give the connection text as a
  // plain detail, but not inside a VpnConnectionException.
  EXPECT_EQ(UserFacingErrors::vpn(en(), std::make_exception_ptr(VpnConnectionException("network error"))),
            en().notificationVpnConnectionFailedGeneric());
  // The error object wins over the raw message.
  EXPECT_EQ(UserFacingErrors::vpn(en(), std::make_exception_ptr(VpnException("Sign in required")), "network error"),
            en().signInRequired());
  // A blank message is treated like a missing one.
  EXPECT_EQ(UserFacingErrors::vpn(en(), std::make_exception_ptr(VpnException("   "))),
            en().notificationVpnConnectionFailedGeneric());
}

// Suppression goes by the text and applies to a plain runtime error as well as to a VpnException;
// an error with an unrelated message is still shown.
TEST(UserFacingVpnTexts, SuppressionAndPrefixStripping) {
  EXPECT_TRUE(UserFacingErrors::shouldSuppressVpnError(std::make_exception_ptr(VpnException("Already connected"))));
  EXPECT_TRUE(UserFacingErrors::shouldSuppressVpnError(std::make_exception_ptr(std::runtime_error("Missing credentials"))));
  EXPECT_FALSE(UserFacingErrors::shouldSuppressVpnError(std::make_exception_ptr(VpnConnectionException("x"))));

  // Prefixes are taken off one after another: "StateError(bad):" goes first, then "connection
  // failed:", and the rest is trimmed to "Timeout".
  EXPECT_EQ(UserFacingErrors::_stripExceptionPrefixes("  StateError(bad): connection failed:  Timeout  "), "Timeout");
  // A tail after a dash is removed when it is an HTTP status; the next check shows that ordinary
  // dashes stay.
  EXPECT_EQ(UserFacingErrors::_stripExceptionPrefixes("Server busy - HTTP 503"), "Server busy");
  EXPECT_EQ(UserFacingErrors::_stripExceptionPrefixes("left - right - more"), "left - right - more");
  // Parts are trimmed and blank ones dropped before joining, so no separator is left hanging; if
  // nothing remains, the result is no value instead of an empty string.
  EXPECT_EQ(UserFacingErrors::_joinNonEmpty({" a ", "", "  ", "b"}), "a \u2014 b");
  EXPECT_EQ(UserFacingErrors::_joinNonEmpty({" ", ""}), std::nullopt);
}

// A service message is shown only if it survives several tests. Blank, generic and technical texts
// give the fallback, connection and credential wording is replaced by catalogue texts, and what is
// left must still look like a known kind of advice: harmless text such as "Nice weather today" is
// refused.
TEST(UserFacingServerMessages, SanitizeMessage) {
  struct Row {
    Text message;
    Pick expected;
  };
  // Expected without the blanks that surround the message in its row.
  const Pick asSent = [](const AppLocalizations&) { return std::string("Please try again in a minute."); };
  const std::vector<Row> rows = {
      {std::nullopt, kFallback},
      {"   ", kFallback},
      {"Validation failed: name", kFallback},
      {"validation_error", kFallback},
      {"An unexpected error occurred", kFallback},
      {"Unauthenticated.", kFallback},
      {"Could not sign in, check your connection", K(errConnectionFailed)},
      {"CERTIFICATE_VERIFY_FAILED: unable to get local issuer certificate", K(errConnectionFailed)},
      {"Route /api/v1/vpn/session failed with status 500", K(errConnectionFailed)},
      {"  Please try again in a minute.  ", asSent},
      {"Invalid login", K(errInvalidCredentials)},
      {"The password is incorrect", K(errInvalidCredentials)},  // bad credentials before the allow list
      {"server_overloaded", kFallback},                          // bare machine code
      {"NullPointerException at #12 frame", kFallback},
      {"Nice weather today", kFallback},  // not allow-listed
  };
  for (const auto& r : rows)
    EXPECT_EQ(UserFacingErrors::_sanitizeMessage(en(), r.message, "FALLBACK"), r.expected(en()))
        << r.message.value_or("<none>");
}

// In a sign-in, a refused password or an unknown field becomes the bad-credentials text. With
// knownFieldsOnly an unknown field gives no text at all, so the caller can try something else. A
// field with an empty list of messages is skipped: "email" has none in the second row, so "name"
// decides.
TEST(UserFacingValidation, FieldRules) {
  struct Row {
    nlohmann::json errors;
    bool loginContext;
    bool knownFieldsOnly;
    // No value means the function itself must return no text.
    std::optional<Pick> expected;
  };
  const std::vector<Row> rows = {
      {nlohmann::json::object(), false, false, std::nullopt},
      {{{"email", nlohmann::json::array()}, {"name", {"required"}}}, false, false, K(enterName)},
      {{{"email", {"is already in use"}}}, false, false, K(errEmailAlreadyRegistered)},
      {{{"email", {"format"}}}, false, false, K(errFieldEmailInvalid)},
      {{{"password", {"short"}}}, true, false, K(errInvalidCredentials)},
      {{{"password", {"short"}}}, false, false, K(useAtLeast8Characters)},
      {{{"vpn_password", {"short"}}}, false, false, K(useAtLeast8Characters)},
      {{{"vpn_username", {"bad"}}}, false, false, K(vpnUsernameValidation)},
      {{{"color", {"bad"}}}, false, false, K(errValidationGeneric)},
      {{{"color", {"bad"}}}, true, false, K(errInvalidCredentials)},
      {{{"color", {"bad"}}}, false, true, std::nullopt},
  };
  for (const auto& r : rows) {
    // The rows are written as JSON, the form a service reply has, so the conversion into field
    // errors is exercised as well.
    auto errors = UserFacingErrors::validationErrorsFromJson(r.errors);
    auto text = UserFacingErrors::_validationFieldMessage(en(), errors, r.loginContext, false, r.knownFieldsOnly);
    // An absent Pick cannot be called, so the "no text" rows need a comparison of their own.
    if (r.expected) {
      EXPECT_EQ(text, (*r.expected)(en())) << r.errors.dump();
    } else {
      EXPECT_EQ(text, std::nullopt) << r.errors.dump();
    }
  }
}

// The service's words for a refused form: one fit text a field, in the
// service's order; blank, developer and generic texts stay out.
TEST(UserFacingValidation, ServiceFieldTexts) {
  // In the second row the blank entry is passed over and the next one taken. Fit texts of
  // different fields are joined by a line break. The last row gives a bare string instead of a
  // list, which is accepted; its runs of white space shrink to one blank, and the markup stays as
  // plain characters.
  const struct {
    nlohmann::json errors;
    std::optional<std::string> shown;
  } rows[] = {
      {nlohmann::json::object(), std::nullopt},
      {{{"name", {"  ", "The name may not be longer than 40 characters."}}},
       "The name may not be longer than 40 characters."},
      {{{"amount", {"The amount must be at least 50."}}, {"iban", {"The IBAN is not valid."}}},
       "The amount must be at least 50.\nThe IBAN is not valid."},
      {{{"amount", {"validation error"}}, {"notes", {"SQLSTATE[22001]: String data, right truncated"}}},
       std::nullopt},
      {{{"name", "A \tname\n with <i>markup</i>"}}, "A name with <i>markup</i>"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(UserFacingErrors::serviceFieldText(UserFacingErrors::validationErrorsFromJson(r.errors)), r.shown)
        << r.errors.dump();
  }
  // Having no field errors at all is allowed and gives the same answer as an empty set.
  EXPECT_EQ(UserFacingErrors::serviceFieldText(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace nelvo
#undef K
