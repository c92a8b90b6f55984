/*
 * Turns the service's JSON account answers into typed records and judges from them whether the VPN
 * can be used. The typed readers give a default for a missing or null member and throw on a value
 * of another kind, while SignupProvisioningFields takes a flag of the wrong kind as false.
 * AccountMeResponse::fromJson runs the nested parsers first and then adds the provisioning fields
 * from the same payload. The readiness rules combine those flags with the failure reason.
 */
#include "core/models/account_profile.h"

#include "platform/io/json_read.h"

namespace nelvo {

using nlohmann::json;

namespace {

// The member, or null when absent; throws when `object` holds a value of
// another kind than the caller wants (checked by the typed readers below).
const json& at(const json& object, const char* key) { return ModelJson::member(object, key); }

// The readers rely on this not returning: the get call that follows each check must not run on a
// value of the wrong kind.
[[noreturn]] void typeError(const char* key, const char* want) {
  throw AccountModelError(std::string("\"") + key + "\" is not " + want);
}

// Keeps absent and empty apart: a missing or null member gives nullopt, while "" comes back as an
// empty text.
std::optional<std::string> optText(const json& object, const char* key) {
  const json& v = at(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) typeError(key, "text");
  return v.get<std::string>();
}

std::string textOr(const json& object, const char* key, const std::string& fallback) {
  auto v = optText(object, key);
  return v ? *v : fallback;
}

bool flagOr(const json& object, const char* key, bool fallback) {
  const json& v = at(object, key);
  if (v.is_null()) return fallback;
  if (!v.is_boolean()) typeError(key, "a boolean");
  return v.get<bool>();
}

// Nothing is converted: 5 is accepted, but 5.0 and "5" both throw.
std::int64_t integer(const json& object, const char* key, std::int64_t fallback) {
  const json& v = at(object, key);
  if (v.is_null()) return fallback;
  if (!v.is_number_integer()) typeError(key, "an integer");
  return v.get<std::int64_t>();
}

// An optional nested object: null when absent, throws when not an object.
const json& object(const json& parent, const char* key) {
  const json& v = at(parent, key);
  if (!v.is_null() && !v.is_object()) typeError(key, "an object");
  return v;
}

// Checks the container only; the elements may be of any kind.
void checkTextList(const json& object, const char* key) {
  const json& v = at(object, key);
  if (!v.is_null() && !v.is_array()) typeError(key, "a list");
}

// Null has to pass, because object() hands a missing block on as null and the parser then answers
// with its defaults.
void requireObjectOrNull(const json& value) {
  if (!value.is_null() && !value.is_object()) throw AccountModelError("not an object");
}

}  // namespace

DashboardPasswordStatus parseDashboardPasswordStatus(const std::optional<std::string>& t) {
  if (t && ModelJson::lower(*t) == "unset") return DashboardPasswordStatus::unset;
  return DashboardPasswordStatus::set;
}

DashboardPasswordInfo DashboardPasswordInfo::fromJson(const json& o) {
  requireObjectOrNull(o);
  DashboardPasswordInfo r;
  r.status = parseDashboardPasswordStatus(optText(o, "status"));
  r.canSet = flagOr(o, "can_set", false);
  // The defaults differ on purpose of the flag: a missing block means a password that is set, can
  // be changed and cannot be set anew.
  r.canChange = flagOr(o, "can_change", true);
  checkTextList(o, "set_via");
  return r;
}

AccountUser AccountUser::fromJson(const json& o) {
  requireObjectOrNull(o);
  AccountUser r;
  r.id = integer(o, "id", 0);
  r.email = textOr(o, "email", "");
  // The result is dropped but the call still matters: a name that is not text makes the whole
  // parse throw.
  optText(o, "name");
  checkTextList(o, "auth_providers");
  r.dashboardPassword = DashboardPasswordInfo::fromJson(object(o, "dashboard_password"));
  return r;
}

AccountStatusInfo AccountStatusInfo::fromJson(const json& o) {
  requireObjectOrNull(o);
  AccountStatusInfo r;
  r.emailVerified = flagOr(o, "email_verified", false);
  r.dashboardReady = flagOr(o, "dashboard_ready", false);
  r.signupSource = optText(o, "signup_source");
  return r;
}

PrimaryVpnProfile PrimaryVpnProfile::fromJson(const json& o) {
  requireObjectOrNull(o);
  PrimaryVpnProfile r;
  r.id = integer(o, "id", 0);
  r.username = textOr(o, "username", "");
  r.password = optText(o, "password");
  r.accountEmail = optText(o, "account_email");
  // These three reads only check kinds; their values are not kept.
  optText(o, "name");
  flagOr(o, "is_primary", false);
  flagOr(o, "locked_to_account", false);
  return r;
}

// The record has no fields, so its presence in the caller's optional is all that is learned; the
// reads reject members of the wrong kind.
TunnelAuthCredentialFallback TunnelAuthCredentialFallback::fromJson(const json& o) {
  requireObjectOrNull(o);
  optText(o, "endpoint");
  flagOr(o, "deprecated_for_owner_connect", false);
  flagOr(o, "owner_password_never_returned", false);
  checkTextList(o, "use_cases");
  return {};
}

TunnelAuthInfo TunnelAuthInfo::fromJson(const json& o) {
  requireObjectOrNull(o);
  TunnelAuthInfo r;
  // Only a missing or null method gets the default; an empty text is kept as it is.
  r.primaryMethod = textOr(o, "primary_method", "sanctum_session");
  r.ownerVpnLoginUi = flagOr(o, "owner_vpn_login_ui", false);
  r.ownerVpnPasswordExposed = flagOr(o, "owner_vpn_password_exposed", false);
  optText(o, "primary_endpoint");
  flagOr(o, "primary_profile_locked_to_account", false);
  const json& fb = object(o, "credential_fallback");
  // The optional is filled only for a present block, so an empty object {} still counts as a
  // fallback while a missing one does not.
  if (!fb.is_null()) r.credentialFallback = TunnelAuthCredentialFallback::fromJson(fb);
  return r;
}

VpnProfileInfo VpnProfileInfo::fromJson(const json& o) {
  requireObjectOrNull(o);
  VpnProfileInfo r;
  r.username = optText(o, "username");
  r.password = optText(o, "password");
  r.profileReady = flagOr(o, "profile_ready", false);
  r.canConnect = flagOr(o, "can_connect", false);
  r.loginAvailable = flagOr(o, "login_available", false);
  const json& pp = object(o, "primary_profile");
  // An empty object gives a profile with id 0 and no username, which is why the resolvers below
  // test the username as well as the optional.
  if (!pp.is_null()) r.primaryProfile = PrimaryVpnProfile::fromJson(pp);
  const json& ta = object(o, "tunnel_auth");
  if (!ta.is_null()) r.tunnelAuth = TunnelAuthInfo::fromJson(ta);
  return r;
}

// The primary profile's name wins, and an empty name counts as missing at either level.
std::optional<std::string> VpnProfileInfo::resolvedUsername() const {
  if (primaryProfile && !primaryProfile->username.empty()) return primaryProfile->username;
  if (username && !username->empty()) return username;
  return std::nullopt;
}

// Name and password come from one source and are never mixed. With a primary profile "a" lacking a
// password and an outer pair "b" and "p", this gives ("b", "p") while resolvedUsername gives "a".
std::optional<std::pair<std::string, std::string>> VpnProfileInfo::resolvedCredentials() const {
  if (primaryProfile && !primaryProfile->username.empty() && primaryProfile->password &&
      !primaryProfile->password->empty())
    return std::make_pair(primaryProfile->username, *primaryProfile->password);
  if (username && !username->empty() && password && !password->empty()) return std::make_pair(*username, *password);
  return std::nullopt;
}

AccountCapabilities AccountCapabilities::fromJson(const json& o) {
  requireObjectOrNull(o);
  AccountCapabilities r;
  r.manageVpnProfiles = flagOr(o, "manage_vpn_profiles", false);
  return r;
}

SignupProvisioningFields SignupProvisioningFields::fromJson(const json& o) {
  SignupProvisioningFields r;
  const json& vpn = at(o, "vpn");
  if (vpn.is_object()) {
    const json& cc = at(vpn, "can_connect");
    // Only a JSON true counts, so 1 or "true" reads as false instead of throwing.
    r.canConnect = cc.is_boolean() && cc.get<bool>();
    const json& pr = at(vpn, "profile_ready");
    r.profileReady = pr.is_boolean() && pr.get<bool>();
  }
  const json& pending = at(o, "provisioning_pending");
  r.provisioningPending = pending.is_boolean() && pending.get<bool>();
  if (auto reason = ModelJson::textOf(o, "failure_reason")) {
    auto trimmed = ModelJson::trim(*reason);
    // A blank reason is dropped, so after parsing failureReason is either absent or trimmed,
    // non-empty text.
    if (!trimmed.empty()) r.failureReason = trimmed;
  }
  return r;
}

bool SignupProvisioningFields::isProvisionFailureReason(const std::optional<std::string>& reason) {
  if (!reason || ModelJson::trim(*reason).empty()) return false;
  // Case and hyphens make no difference: "profile-not-ready" becomes PROFILE_NOT_READY and
  // matches. Any other reason is not a provisioning failure.
  std::string key = ModelJson::upper(*reason);
  for (auto& c : key)
    if (c == '-') c = '_';
  return key == "PROVISION_PENDING" || key == "VPN_PROFILE_PENDING" || key == "NO_PRIMARY_PROFILE" ||
         key == "PROFILE_NOT_READY";
}

// A profile that is ready but cannot connect counts as pending, even with no pending flag and no
// reason.
bool SignupProvisioningFields::isRadiusProvisioningPending() const {
  return provisioningPending || isProvisionFailureReason(failureReason) || (profileReady && !canConnect);
}

// canConnect alone is not enough, since a pending flag or a provisioning reason overrides it.
bool SignupProvisioningFields::isVpnConnectReady() const { return canConnect && !isRadiusProvisioningPending(); }

// The exact opposite of isVpnConnectReady. With all fields at their defaults nothing is pending,
// yet this is true because canConnect is false.
bool SignupProvisioningFields::needsVpnProfileProvisioning() const {
  return isRadiusProvisioningPending() || !canConnect;
}

// The same rule as in SignupProvisioningFields, read from the vpn block; a change to one belongs
// in the other, or the same answer gets two verdicts.
bool AccountMeResponse::isRadiusProvisioningPending() const {
  return provisioningPending || SignupProvisioningFields::isProvisionFailureReason(failureReason) ||
         (vpn.profileReady && !vpn.canConnect);
}

bool AccountMeResponse::isVpnConnectReady() const { return vpn.canConnect && !isRadiusProvisioningPending(); }

AccountMeResponse AccountMeResponse::fromJson(const json& payload) {
  // The top level must be an object; unlike the nested blocks, null is refused here.
  if (!payload.is_object()) throw AccountModelError("profile is not an object");
  AccountMeResponse r;
  const json& user = object(payload, "user");
  // Without a "user" block the user's fields are read from the top level, so {"id": 7} gives user
  // id 7.
  r.user = AccountUser::fromJson(user.is_null() ? payload : user);
  r.account = AccountStatusInfo::fromJson(object(payload, "account"));
  r.vpn = VpnProfileInfo::fromJson(object(payload, "vpn"));
  // A value that is not a list gives no steps here, where checkTextList would throw.
  r.nextSteps = AccountModelJson::textList(at(payload, "next_steps"));
  r.capabilities = AccountCapabilities::fromJson(object(payload, "capabilities"));
  optText(payload, "identity_kind");
  // The strict parse of "vpn" has already run, so a flag of the wrong kind there has thrown before
  // this lenient read. Only the two fields that the vpn record lacks are copied.
  auto fields = SignupProvisioningFields::fromJson(payload);
  r.provisioningPending = fields.provisioningPending;
  r.failureReason = fields.failureReason;
  return r;
}

// Missing data and unknown methods lead to the session route. A method "other" gives true here but
// false in TunnelAuthInfo::usesSanctumSession, which wants an exact match.
bool OwnerTunnelAuthRouting::usesSanctumSession(const std::optional<VpnProfileInfo>& vpn) {
  if (!vpn || !vpn->tunnelAuth) return true;
  return vpn->tunnelAuth->primaryMethod != "vpn_credentials";
}

std::vector<std::string> AccountModelJson::textList(const json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& e : value) out.push_back(ModelJson::textForm(e));
  return out;
}

}  // namespace nelvo
