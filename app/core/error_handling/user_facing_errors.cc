/*
 * Chooses the text a user may read for a failure known by an error object, a code, field errors or
 * a message. The feature functions share one path: a known code decides first, then field errors
 * where the feature takes them, then the message, which _sanitizeMessage lets through, replaces by
 * a catalogue text or drops for the caller's fallback. The VPN functions reduce an error to a
 * string and search it for known phrases. serviceText and serviceFieldText instead clean the
 * service's own words and return nothing when these are unfit. The rules return at the first
 * match, so their order is part of their meaning.
 */
#include "core/error_handling/user_facing_errors.h"

#include <algorithm>
#include <type_traits>
#include <cctype>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "core/exceptions/app_exception.h"
#include "core/exceptions/vpn_exception.h"
#include "core/utils/pcre2_pattern.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

using text::lower;

using text::upper;

using text::trim;

bool contains(const std::string& haystack, const char* needle) { return haystack.find(needle) != std::string::npos; }

// Case matters here, so callers lower the text first and write the needles in lower case.
template <typename... N>
bool containsAny(const std::string& haystack, N... needles) {
  // The fold tries the needles from left to right and stops at the first hit.
  return (contains(haystack, needles) || ...);
}

// rfind with position 0 can only match at the very start, so the rest of the string is not
// scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "http 500", "(http 500)", "status=500", "status: 500".
const Pcre2Pattern& statusPattern() {
  // The pattern has lower-case letters only and expects lowered text. As a static local it is
  // compiled once, on first use.
  static const Pcre2Pattern p("\\bhttp\\s*\\d{3}\\b|\\(\\s*http\\s*\\d{3}\\s*\\)|\\bstatus[=:\\s]+\\d{3}\\b");
  return p;
}

// An absent code stays absent, so the feature functions skip their whole code table; a present one
// matches whatever its case, "RATE_LIMITED" like "rate_limited".
std::optional<std::string> codeLower(const UserFacingErrors::Text& code) {
  if (!code) return std::nullopt;
  return lower(*code);
}

// The last two steps of registration and socialAuth, once no code has decided: a field error is
// more exact than the message, so it is asked first.
std::string validationOrSanitize(const AppLocalizations& l, const std::optional<ValidationErrors>& errors,
                                 bool loginContext, bool usernameTakenDefault, bool knownFieldsOnly,
                                 const UserFacingErrors::Text& message, const std::string& fallback) {
  if (auto text = UserFacingErrors::_validationFieldMessage(l, errors, loginContext, usernameTakenDefault,
                                                            knownFieldsOnly))
    return *text;
  return UserFacingErrors::_sanitizeMessage(l, message, fallback);
}

// A wait is named only when it is above zero: 30 gives the text with 30 in it, while 0, a negative
// number or no value gives the general one.
std::string rateLimitedText(const AppLocalizations& l, UserFacingErrors::Count retryAfter) {
  if (retryAfter && *retryAfter > 0) return l.referralsRateLimited(*retryAfter);
  return l.errTooManyAttempts();
}

}  // namespace

// An empty object gives an empty list, not none; _validationFieldMessage treats the two alike.
std::optional<ValidationErrors> UserFacingErrors::validationErrorsFromJson(const nlohmann::json& errors) {
  if (!errors.is_object()) return std::nullopt;
  ValidationErrors out;
  for (auto it = errors.begin(); it != errors.end(); ++it) {
    std::vector<std::string> texts;
    if (it->is_string()) {
      texts.push_back(it->get<std::string>());
    } else if (it->is_array()) {
      for (const auto& t : *it)
        if (t.is_string()) texts.push_back(t.get<std::string>());
    }
    // The field is kept even when its value held no string at all. Its list is then empty, and
    // _validationFieldMessage passes over it.
    out.emplace_back(it.key(), std::move(texts));
  }
  return out;
}

// ---------------------------------------------------------------- tests on text

bool UserFacingErrors::_looksApiInfrastructureMessage(const std::string& text) {
  // Tells texts about routes, URLs, status codes and transport errors from other developer text.
  // _sanitizeMessage relies on the difference: these become the connection text, other developer
  // text becomes the fallback.
  const std::string t = lower(text);
  if (containsAny(t, "/api/", "api/v1")) return true;
  if (statusPattern().matches(t)) return true;
  if (contains(t, "the route") && containsAny(t, "could not be found", "not found", "not supported")) return true;
  if (containsAny(t, "no route found", "route not found", "method is not supported for route")) return true;
  // An HTTP verb followed by a path, such as "post /login"; the slash is required, so "get help"
  // does not match.
  static const Pcre2Pattern verbPath("\\b(?:get|post|put|patch|delete)\\s+/[a-z0-9]");
  if (verbPath.matches(t)) return true;
  static const Pcre2Pattern apiUrl("https?://\\S+/api/");
  if (apiUrl.matches(t)) return true;
  // Two or more path segments at the start or after a blank: "/vpn/profiles" fits, "and/or" does
  // not. A path alone is not enough, one of the words below must also occur.
  static const Pcre2Pattern path("(?:^|\\s)(?:/[a-z0-9_-]+){2,}");
  if (path.matches(t) && containsAny(t, "vpn", "auth", "support", "referral", "onboarding")) return true;
  // Error type names of the HTTP, socket and TLS layers in use (and of other
  // widely used HTTP clients, whose texts a server may pass on).
  if (containsAny(t, "httperror", "httptransporterror", "httptimeouterror", "httpexception", "socketexception",
                  "handshakeexception", "tlsexception", "clientexception", "dioexception", "dioerror",
                  "g-io-error-quark", "g-tls-error-quark", "soup-session-error-quark"))
    return true;
  return containsAny(t, "status code", "statuscode");
}

bool UserFacingErrors::_looksDeveloperMessage(const std::string& text) {
  // Everything that _looksApiInfrastructureMessage accepts is accepted here too, so a caller who
  // needs the narrower answer has to ask for it separately afterwards.
  const std::string t = lower(text);
  if (statusPattern().matches(t)) return true;
  // Markers of code: our own stack frames name C++ sources and namespaces.
  if (containsAny(t, "exception", "stacktrace", "stack trace", "null pointer", "undefined", "vpnconnectionstate",
                  "current:", ".cc:", "std::", ".php", "sqlstate", "illuminate\\", "eloquent",
                  "cannot connect: vpn is not"))
    return true;
  // A text of nothing but letters and underscores, with at least one underscore, is an identifier
  // and not a sentence: "auth_failed" counts, and so does "AUTH_FAILED" since t is lowered. A
  // blank or a digit anywhere rules it out.
  if (!t.empty() && t.find('_') != std::string::npos &&
      std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; }))
    return true;
  if (_looksApiInfrastructureMessage(text)) return true;
  // A number sign, digits and a blank, as a stack trace numbers its frames: "#0 main".
  static const Pcre2Pattern frame("#\\d+\\s");
  return frame.matches(text);
}

// Finding one phrase is enough to show the whole message, so _sanitizeMessage asks this only after
// it has ruled out developer text.
bool UserFacingErrors::_isAllowlistedUserMessage(const std::string& text) {
  const std::string t = lower(text);
  return containsAny(t, "already exists", "try signing in", "email already", "already registered", "check the form",
                     "please try again", "too many attempts", "rate limit", "sign in required", "not authenticated",
                     "invalid credentials", "incorrect password", "password is incorrect", "username is taken",
                     "vpn username");
}

// Works on the wording alone: "Invalid login" and "The passwords do not match" both count, while
// "invalid" without "login" or "auth" does not.
bool UserFacingErrors::_looksLikeBadCredentials(const std::string& text) {
  if (text.empty()) return false;
  const std::string t = lower(text);
  if (contains(t, "credential")) return true;
  if (contains(t, "password") && contains(t, "incorrect")) return true;
  if (contains(t, "do not match")) return true;
  return contains(t, "invalid") && containsAny(t, "login", "auth");
}

// Default is refusal: a message is returned in its own words only if it passes the developer test
// and contains an allowlisted phrase. Everything else ends as a catalogue text or the fallback.
std::string UserFacingErrors::_sanitizeMessage(const AppLocalizations& l, Text message,
                                               const std::string& fallback) {
  if (!message) return fallback;
  const std::string m = trim(*message);
  if (m.empty()) return fallback;
  const std::string t = lower(m);
  // These say only that something failed, so the caller's fallback tells the user more.
  // "unexpected error" counts anywhere in the text, the others only as the whole text or its
  // start.
  if (t == "validation error" || startsWith(t, "validation error:") || t == "validation_error" ||
      startsWith(t, "validation failed") || contains(t, "unexpected error") || t == "request failed" ||
      startsWith(t, "unauthenticated"))
    return fallback;
  if (containsAny(t, "could not sign in", "check your connection")) return l.errConnectionFailed();
  // Must come before the developer test. "certificate_verify_failed" alone looks like an
  // identifier but not like infrastructure, so further down it would end as the fallback instead
  // of the connection text.
  if (containsAny(t, "certificate_verify_failed", "unable to get local issuer certificate",
                  "handshake error in client", "handshakeexception", "unacceptable tls certificate"))
    return l.errConnectionFailed();
  if (!_looksDeveloperMessage(m)) {
    // Asked before the allowlist because some phrases satisfy both: "Incorrect password" gets the
    // translated catalogue text and not the server's wording.
    if (_looksLikeBadCredentials(m)) return l.errInvalidCredentials();
    if (_isAllowlistedUserMessage(m)) return m;
    return fallback;
  }
  // Developer text splits here: "HTTP 500" becomes the connection text, "std::bad_alloc" the
  // fallback.
  if (_looksApiInfrastructureMessage(m)) return l.errConnectionFailed();
  return fallback;
}

// Unlike _sanitizeMessage this needs no allowlisted phrase and has no fallback; the caller decides
// what to show when nothing comes back.
std::optional<std::string> UserFacingErrors::serviceText(Text message) {
  if (!message) return std::nullopt;
  // The GLib calls in the loop are defined for valid UTF-8 only, so broken bytes are replaced
  // first. The result is a new string that belongs to this function until g_free below.
  gchar* valid = g_utf8_make_valid(message->c_str(), static_cast<gssize>(message->size()));
  std::string plain;
  plain.reserve(message->size());
  // Remembers a gap without writing it. It is written only in front of the next visible character,
  // so a gap at the end never appears, and one at the start is not even noted: "  a \n b " becomes
  // "a b".
  bool blank = false;
  for (const gchar* p = valid; *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    // Direction overrides could turn the text around the words after it.
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
    if (g_unichar_isspace(c) || g_unichar_iscntrl(c)) {
      blank = !plain.empty();
      continue;
    }
    if (blank) plain += ' ';
    blank = false;
    const gchar* next = g_utf8_next_char(p);
    plain.append(p, static_cast<std::size_t>(next - p));
  }
  g_free(valid);
  // Tested after cleaning, so that a line break cannot hide a marker: "stack" and "trace" on two
  // lines are by now "stack trace".
  if (plain.empty() || _looksDeveloperMessage(plain)) return std::nullopt;
  const std::string t = lower(plain);
  // Shorter than the list in _sanitizeMessage: "Validation error: name too short" passes here,
  // because the words after the colon may help the user.
  if (t == "validation error" || t == "validation_error" || startsWith(t, "validation failed") ||
      t == "request failed" || startsWith(t, "unauthenticated"))
    return std::nullopt;
  // Counted in characters, not bytes, so text in any script gets the same room.
  if (g_utf8_strlen(plain.c_str(), -1) <= kServiceTextMaxChars) return plain;
  // One character is left for the ellipsis: a text of 301 keeps its first 299 and ends up with
  // 300. The offset is taken by characters so that the cut cannot split one, and trim removes a
  // blank left before the ellipsis.
  const gchar* cut = g_utf8_offset_to_pointer(plain.c_str(), kServiceTextMaxChars - 1);
  std::string shortened = trim(plain.substr(0, static_cast<std::size_t>(cut - plain.c_str())));
  return shortened + "\xE2\x80\xA6";
}

std::optional<std::string> UserFacingErrors::serviceFieldText(const std::optional<ValidationErrors>& errors) {
  if (!errors) return std::nullopt;
  // serviceText turns line breaks into blanks, so a line break in the result always separates two
  // fields. With email: "Validation failed", "Email is taken" and name: "Too short", the result is
  // "Email is taken" and "Too short" on two lines.
  std::string joined;
  for (const auto& [field, texts] : *errors) {
    for (const auto& t : texts) {
      if (auto said = serviceText(t)) {
        joined += (joined.empty() ? "" : "\n") + *said;
        break;
      }
    }
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

// ---------------------------------------------------------------- validation

std::optional<std::string> UserFacingErrors::_validationFieldMessage(const AppLocalizations& l,
                                                                     const std::optional<ValidationErrors>& errors,
                                                                     bool loginContext, bool usernameTakenDefault,
                                                                     bool knownFieldsOnly) {
  // The first field in the list that has texts and a known name decides; later ones are not looked
  // at. Field names are compared in lower case.
  if (!errors || errors->empty()) return std::nullopt;
  for (const auto& [field, texts] : *errors) {
    if (texts.empty()) continue;
    const std::string f = lower(field);
    if (f == "email") {
      // Any one text that speaks of an existing account is enough; without one, the address itself
      // is taken to be at fault.
      for (const auto& text : texts) {
        if (containsAny(lower(text), "already", "taken", "exists", "registered", "in use"))
          return l.errEmailAlreadyRegistered();
      }
      return l.errFieldEmailInvalid();
    }
    // At sign-in the answer does not say that the password was the wrong part; elsewhere the user
    // is choosing one and needs the length rule.
    if (f == "password") return loginContext ? l.errInvalidCredentials() : l.useAtLeast8Characters();
    if (f == "name") return l.enterName();
    if (f == "vpn_username") {
      for (const auto& text : texts) {
        const std::string trimmed = trim(text);
        // The one place here where the service's own words are returned, since they can say what
        // is wrong with the name. Other wording falls to the default the caller chose.
        if (!trimmed.empty() && containsAny(lower(trimmed), "taken", "already", "invalid", "format")) return trimmed;
      }
      return usernameTakenDefault ? l.errVpnUsernameTaken() : l.vpnUsernameValidation();
    }
    if (f == "vpn_password") return l.useAtLeast8Characters();
  }
  // Reached when no known field had a text, even if all lists were empty. With knownFieldsOnly the
  // caller can still try the message; otherwise the general text ends the search.
  if (knownFieldsOnly) return std::nullopt;
  return loginContext ? l.errInvalidCredentials() : l.errValidationGeneric();
}

// ---------------------------------------------------------------- VPN texts

std::string UserFacingErrors::_stripExceptionPrefixes(const std::string& text) {
  static const Pcre2Pattern typePrefix("^[A-Za-z0-9_]*(?:Exception|Error)(?:\\([^)\\n]*\\))?[ \\t]*:[ \\t]*(.*)\\z");
  static const Pcre2Pattern actionSuffix("\\s*\\(action:\\s*[^)]+\\)\\s*\\z");
  std::string s = trim(text);
  // Prefixes can be nested in either order, so both are tried again after each removal, for at
  // most six removals.
  for (int i = 0; i < 6; ++i) {
    if (startsWith(lower(s), "connection failed:")) {
      // 18 is the length of "connection failed:" with its colon.
      s = trim(s.substr(18));
      continue;
    }
    if (auto m = typePrefix.first(s)) {
      // The group is copied into a string of its own before s, the text it was found in, is
      // overwritten.
      s = trim(std::string(m->group(s, 1)));
      continue;
    }
    break;
  }
  if (auto m = actionSuffix.first(s)) s = trim(s.substr(0, m->begin()));
  const auto sep = s.find(" - ");
  // Only a single " - " is taken as the border between a sentence and a technical tail. "Could not
  // connect - SocketException: refused" keeps its first half; with two separators, or a tail that
  // reads normally, the text stays whole.
  if (sep != std::string::npos && s.find(" - ", sep + 3) == std::string::npos) {
    if (_looksDeveloperMessage(s.substr(sep + 3))) return trim(s.substr(0, sep));
  }
  return s;
}

// A given error settles the result alone: if its message is blank the answer is none, and
// rawMessage is not tried.
std::optional<std::string> UserFacingErrors::_extractVpnDetail(std::exception_ptr error, Text rawMessage) {
  if (error) {
    try {
      // Rethrowing is the way to learn the type behind an exception_ptr. Handlers are tried in
      // order, so VpnException has to stay ahead of AppException to be sure of its own branch.
      std::rethrow_exception(error);
    } catch (const VpnException& e) {
      const std::string m = trim(e.message());
      if (m.empty()) return std::nullopt;
      return m;
    } catch (const AppException& e) {
      return e.userMessage();
    } catch (...) {
      return _stripExceptionPrefixes(describeError(error));
    }
  }
  if (rawMessage) return _stripExceptionPrefixes(*rawMessage);
  return std::nullopt;
}

// The detail only selects a catalogue text and is never shown itself.
std::string UserFacingErrors::vpn(const AppLocalizations& l, std::exception_ptr error, Text rawMessage) {
  const auto detail = _extractVpnDetail(error, rawMessage);
  if (!detail || detail->empty()) return l.notificationVpnConnectionFailedGeneric();
  const std::string d = lower(*detail);
  if (contains(d, "sign in required")) return l.signInRequired();
  if (contains(d, "not authenticated")) return l.signInRequired();
  if (contains(d, "unauthenticated")) return l.signInRequired();
  if (contains(d, "partner_credentials_unavailable")) return l.tryAgainOrChooseServer();
  if (contains(d, "partner vpn credentials")) return l.tryAgainOrChooseServer();
  if (contains(d, "credentials are temporarily unavailable")) return l.tryAgainOrChooseServer();
  // These lead to the same text as the last line but are needed here: "authentication failed:
  // network error" must stop at this group and not reach the network rules below.
  if (contains(d, "partner_access_denied")) return l.notificationVpnConnectionFailedGeneric();
  if (contains(d, "authentication failed")) return l.notificationVpnConnectionFailedGeneric();
  if (contains(d, "missing credentials")) return l.notificationVpnConnectionFailedGeneric();
  if (contains(d, "need_credentials")) return l.notificationVpnConnectionFailedGeneric();
  if (contains(d, "auth_failed")) return l.notificationVpnConnectionFailedGeneric();
  if (contains(d, "network error")) return l.errConnectionFailed();
  if (contains(d, "network connection")) return l.errConnectionFailed();
  if (contains(d, "no_connection")) return l.errConnectionFailed();
  if (contains(d, "nonetwork")) return l.errConnectionFailed();
  if (contains(d, "failed to get server configuration")) return l.errConnectionFailed();
  return l.notificationVpnConnectionFailedGeneric();
}

std::string UserFacingErrors::_rawErrorText(std::exception_ptr error) {
  // A word that none of the phrases in shouldSuppressVpnError matches, so a null error is not
  // suppressed.
  if (!error) return "null";
  try {
    std::rethrow_exception(error);
  } catch (const VpnException& e) {
    return e.message() + " ";
  } catch (const AppException& e) {
    return e.userMessage();
  } catch (...) {
    return describeError(error);
  }
}

bool UserFacingErrors::shouldSuppressVpnError(std::exception_ptr error) {
  const std::string t = lower(_rawErrorText(error));
  return containsAny(t, "already connected", "not authenticated", "missing credentials");
}

std::string UserFacingErrors::socialProviderFallback(const AppLocalizations& l) { return l.errGoogleSignInFailed(); }

std::optional<std::string> UserFacingErrors::_joinNonEmpty(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    const std::string s = trim(t);
    if (s.empty()) continue;
    if (!out.empty()) out += " \u2014 ";
    out += s;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------- feature tables

std::string UserFacingErrors::auth(const AppLocalizations& l, const std::string& fallback, Text message,
                                   Text errorCode, const std::optional<ValidationErrors>& validationErrors,
                                   bool loginContext) {
  // A code without a row falls through to the field errors and the message. The rows compare whole
  // codes, not parts of them.
  if (const auto c = codeLower(errorCode)) {
    if (*c == "dashboard_not_ready") return l.verifyEmailToSetPassword();
    if (*c == "not_authenticated") return l.signInRequired();
    if (*c == "sanctum_required") return l.changeVpnPasswordRequiresSanctum();
    if (*c == "not_found" || *c == "404") return l.vpnProfilesPasswordApiUnavailable();
    if (*c == "invalid_credentials" || *c == "auth_failed" || *c == "unauthenticated")
      return l.errInvalidCredentials();
    if (*c == "too_many_attempts" || *c == "rate_limited") return l.errTooManyAttempts();
    if (*c == "email_not_verified") return l.verifyEmailToSetPassword();
    if (*c == "dashboard_password_not_set") return l.errDashboardPasswordNotSet();
    if (*c == "dashboard_password_already_set") return l.errDashboardPasswordAlreadySet();
    if (*c == "invalid_current_password") return l.errInvalidCurrentPassword();
    if (*c == "invalid_reset_token") return l.vpnCredentialsResetFailed();
    if (*c == "connection_failed") return l.errConnectionFailed();
    if (*c == kCredentialStorageUnavailable) return l.errCredentialStorageUnavailable();
  }
  // With knownFieldsOnly false, any non-empty list of field errors ends here, so the message
  // counts only when there are none.
  if (auto text = _validationFieldMessage(l, validationErrors, loginContext, false, false)) return *text;
  // Looks at the raw message before it is sanitized: "HTTP 401: invalid credentials" would
  // otherwise count as infrastructure and tell the user that the connection failed.
  if (loginContext && message && _looksLikeBadCredentials(*message)) return l.errInvalidCredentials();
  return _sanitizeMessage(l, message, fallback);
}

std::string UserFacingErrors::registration(const AppLocalizations& l, Text errorCode, Text message,
                                           const std::optional<ValidationErrors>& validationErrors) {
  if (const auto c = codeLower(errorCode)) {
    if (*c == "email_taken" || *c == "email_already_exists") return l.errEmailAlreadyRegistered();
    if (*c == "vpn_username_taken") return l.errVpnUsernameTaken();
    if (*c == "too_many_attempts" || *c == "rate_limited") return l.errTooManyAttempts();
  }
  // Here a refused vpn_username without telling words is reported as taken, and an unknown field
  // gives the general validation text.
  return validationOrSanitize(l, validationErrors, false, true, false, message, l.couldNotCreateAccount());
}

std::string UserFacingErrors::socialAuth(const AppLocalizations& l, Text errorCode, Text message,
                                         const std::optional<ValidationErrors>& validationErrors) {
  if (const auto c = codeLower(errorCode)) {
    if (*c == "account_exists_use_password") return l.errAccountExistsUsePassword();
    if (*c == "invalid_token" || *c == "not_authenticated" || *c == "unauthenticated")
      return l.errGoogleSignInFailed();
    if (*c == "vpn_username_taken") return l.errVpnUsernameTaken();
    if (*c == "too_many_attempts" || *c == "rate_limited") return l.errTooManyAttempts();
    if (*c == "connection_failed") return l.errConnectionFailed();
    if (*c == kCredentialStorageUnavailable) return l.errCredentialStorageUnavailable();
    // The user cannot correct a refused token or provider field, so it is reported as a failed
    // sign-in. The whole list is searched by name, so such a field wins even when an email error
    // stands before it.
    if (*c == "validation_error" && validationErrors) {
      for (const auto& [field, texts] : *validationErrors) {
        const std::string f = lower(field);
        if (f == "id_token" || f == "token" || f == "access_token" || f == "provider") return l.errGoogleSignInFailed();
      }
    }
  }
  // Only known fields count here; for others the message still gets its chance before the
  // provider's fallback.
  return validationOrSanitize(l, validationErrors, false, true, true, message, socialProviderFallback(l));
}

std::string UserFacingErrors::referrals(const AppLocalizations& l, Count codeLimit, Text errorCode,
                                        const std::string& fallback, Text message, Count retryAfterSeconds) {
  if (const auto c = codeLower(errorCode)) {
    if (*c == "referral_code_limit_reached" || *c == "max_codes_reached")
      return l.referralsCodeLimitReached(codeLimit.value_or(5));
    if (*c == "referral_bootstrap_code_locked" || *c == "cannot_archive_sole_bootstrap_code")
      return l.referralsBootstrapCodeLocked();
    if (*c == "rate_limited") return rateLimitedText(l, retryAfterSeconds);
    if (*c == "not_authenticated" || *c == "unauthenticated") return l.referralsSanctumRequired();
  }
  return _sanitizeMessage(l, message, fallback);
}

std::string UserFacingErrors::referralsPayout(const AppLocalizations& l, Text errorCode, const std::string& fallback,
                                              Text message, Count retryAfterSeconds) {
  if (const auto c = codeLower(errorCode)) {
    if (*c == "stripe_connect_onboarding_failed") return l.payoutsStripeConnectFailed();
    if (*c == "stripe_connect_required" || *c == "stripe_not_connected") return l.payoutsStripeConnectRequired();
    if (*c == "amount_below_threshold" || *c == "payout_below_threshold" || *c == "below_threshold")
      return l.payoutsAmountBelowThreshold();
    if (*c == "amount_exceeds_balance" || *c == "payout_exceeds_balance") return l.payoutsAmountExceedsBalance();
    if (*c == "rate_limited") return rateLimitedText(l, retryAfterSeconds);
    if (*c == "not_authenticated" || *c == "unauthenticated") return l.referralsSanctumRequired();
  }
  // Recognizes the refusal by its wording when no code matched. _sanitizeMessage would replace a
  // text such as "Minimum payout is 50" by the fallback, since it is not allowlisted.
  const std::string m = lower(message.value_or(""));
  if (contains(m, "connect your payout account")) return l.payoutsStripeConnectRequired();
  if (contains(m, "exceeds available balance")) return l.payoutsAmountExceedsBalance();
  if (contains(m, "minimum payout")) return l.payoutsAmountBelowThreshold();
  if (contains(m, "below threshold")) return l.payoutsAmountBelowThreshold();
  return _sanitizeMessage(l, message, fallback);
}

std::string UserFacingErrors::support(const AppLocalizations& l, Text errorCode, const std::string& fallback,
                                      Text message) {
  if (const auto c = codeLower(errorCode)) {
    if (*c == "ticket_not_found") return l.errSupportTicketNotFound();
    if (*c == "ticket_already_closed") return l.errSupportTicketAlreadyClosed();
    if (*c == "ticket_not_closed") return l.errSupportTicketNotClosed();
    if (*c == "ticket_review_already_submitted") return l.errSupportTicketReviewAlreadySubmitted();
    if (*c == "ticket_closed_cannot_reply") return l.errSupportTicketClosedCannotReply();
    if (*c == "not_authenticated" || *c == "unauthenticated") return l.supportSanctumRequired();
    if (*c == "not_found" || *c == "http_404") return l.supportLoadFailed();
  }
  // Comes before the sanitizer, which would turn "HTTP 404" into the connection text.
  if (contains(lower(message.value_or("")), "404")) return l.supportLoadFailed();
  return _sanitizeMessage(l, message, fallback);
}

std::string UserFacingErrors::vpnProfileUpdate(const AppLocalizations& l, Text errorCode, const std::string& fallback,
                                               std::optional<int> httpStatus, Text message) {
  // This table is written in upper case, so the code is raised and not lowered as in the other
  // features.
  const std::optional<std::string> c = errorCode ? std::optional<std::string>(upper(*errorCode)) : std::nullopt;
  if (c) {
    if (*c == "PRIMARY_PROFILE_LOCKED") return l.errPrimaryProfileLocked();
    if (*c == "SANCTUM_REQUIRED") return l.vpnProfilesSanctumRequired();
    if (*c == "VPN_PASSWORD_ALREADY_REVEALED") return l.vpnProfilesPasswordAlreadyRevealed();
    if (*c == "VPN_PASSWORD_REVEAL_EXPIRED") return l.vpnProfilesPasswordRevealExpired();
    if (*c == "NOT_FOUND" || *c == "404") return l.vpnProfilesPasswordApiUnavailable();
    if (*c == "SERVER_ERROR") return _sanitizeMessage(l, message, fallback);
  }
  // Server failures are settled before the next rule: PROFILE_ALREADY_CONNECTED with status 503
  // still has its message sanitized, while with 409 or no status the fallback is returned and the
  // message ignored.
  if (httpStatus && *httpStatus >= 500) return _sanitizeMessage(l, message, fallback);
  if (c && *c == "PROFILE_ALREADY_CONNECTED") return fallback;
  return _sanitizeMessage(l, message, fallback);
}

}  // namespace nelvo
