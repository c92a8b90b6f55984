/*
 * Takes a finished sign-up to the main screen and recognises partner entries. Both navigate calls
 * reduce their result to whether the VPN can connect. If it can, route goes straight on; if not,
 * ProvisioningCoordinator polls the account and refreshes the server list first. A wait that ends
 * without a connectable profile is logged and still leads to the main screen, provided the
 * starting screen exists. The partner tests ignore surrounding whitespace and ASCII case.
 */
#include "core/services/account/signup_router.h"

#include "platform/io/json_read.h"
#include "core/services/account/account_auth_service.h"
#include "core/utils/app_logger.h"
#include "core/utils/text_utils.h"
#include "platform/async/clock.h"
#include "platform/async/delay.h"

namespace nelvo {

using platform::Task;

namespace {
std::string folded(const std::optional<std::string>& text) {
  // Absent text becomes an empty string and so equals no non-empty word.
  return ModelJson::lower(ModelJson::trim(text.value_or("")));
}

SignupProvisioningFields fieldsFromVpn(const std::optional<VpnProfileInfo>& vpn) {
  SignupProvisioningFields f;
  // Only this field is filled in; a result without VPN details counts as unable to connect.
  f.canConnect = vpn && vpn->canConnect;
  return f;
}
}  // namespace

ProvisioningCoordinator::ProvisioningCoordinator(std::shared_ptr<AccountAuthService> account,
                                                 ServerListRefresh refresh)
    : account_(std::move(account)), refresh_(std::move(refresh)) {}

bool ProvisioningCoordinator::isProfileConnectable(const std::optional<AccountMeResponse>& profile) {
  return profile && profile->isVpnConnectReady();
}

Task<std::optional<AccountMeResponse>> ProvisioningCoordinator::waitUntilConnectable(SignupProvisioningFields fields) {
  // A profile that is ready already needs no polling. It is fetched once and returned as it came.
  if (fields.isVpnConnectReady()) {
    auto me = co_await account_->fetchMe();
    co_return me;
  }
  // The monotonic clock keeps a change of the device's time from stretching or cutting the wait.
  auto start = platform::Clock::current().monotonicNow();
  std::optional<AccountMeResponse> last;
  bool fetched = false;
  // The limit is tested before a fetch and does not interrupt one. With 60 s and pauses of 2 s,
  // instant answers allow 30 fetches; answers taking 1 s allow 20, and a late one may run past the
  // limit.
  while (platform::Clock::current().monotonicNow() - start < std::chrono::seconds(kMaxWaitSeconds)) {
    last = co_await account_->fetchMe();
    fetched = true;
    if (isProfileConnectable(last)) co_return last;
    // Waiting helps only while provisioning is pending. No profile, or one in another state, ends
    // the loop early and reaches the same warning as a timeout.
    if (!last || !last->isRadiusProvisioningPending()) break;
    co_await platform::delay(std::chrono::seconds(kPollSeconds));
  }
  // Covers a loop whose body never ran, so the caller still gets a fetched profile.
  if (!fetched) last = co_await account_->fetchMe();
  if (!isProfileConnectable(last)) {
    bool ready = last && last->vpn.profileReady;
    AppLogger::warning(std::string("VPN profile provisioning did not finish in time (profile ready: ") +
                           (ready ? "true" : "false") + ")",
                       "auth");
  }
  co_return last;
}

Task<void> ProvisioningCoordinator::refreshServerListAfterSignup() {
  if (!refresh_) co_return;
  try {
    co_await refresh_();
  } catch (const std::exception& e) {
    // The failure stops here, because route still has to show the main screen after this call.
    AppLogger::warning(std::string("Server list refresh after sign-up failed: ") + e.what(), "auth");
  }
}

SignupProvisioningFields SignupRouter::fieldsFromRegister(const RegisterResult& result) {
  return fieldsFromVpn(result.vpn);
}

SignupProvisioningFields SignupRouter::fieldsFromSocial(const AccountAuthResult& result) {
  return fieldsFromVpn(result.vpn);
}

SignupDestination SignupRouter::resolve(const SignupProvisioningFields& fields, bool provisioningComplete) {
  if (fields.canConnect || provisioningComplete) return SignupDestination::main;
  return SignupDestination::provisioning;
}

Task<void> SignupRouter::route(std::weak_ptr<const void> mounted, SignupProvisioningFields fields,
                               ShowMainScreen showMain) {
  if (resolve(fields) == SignupDestination::provisioning) {
    const auto& deps = dependencies();
    ProvisioningCoordinator coordinator(deps.account ? deps.account() : nullptr, deps.serverListRefresh);
    co_await coordinator.waitUntilConnectable(fields);
    resolve(fields, true);
    // This follows the wait whatever its outcome. An account that could connect at once skips it.
    co_await coordinator.refreshServerListAfterSignup();
  }
  // Tested after the waits, during which the screen may have gone. The weak pointer does not keep
  // it alive, and an empty one passed by the caller counts as expired, so showMain is not called.
  if (mounted.expired()) co_return;
  if (showMain) showMain();
}

Task<void> SignupRouter::navigateAfterEmailSignup(std::weak_ptr<const void> mounted, bool, RegisterResult result,
                                                  ShowMainScreen showMain) {
  co_await route(std::move(mounted), fieldsFromRegister(result), std::move(showMain));
}

Task<void> SignupRouter::navigateAfterSocialSignup(std::weak_ptr<const void> mounted, std::string, std::string,
                                                   AccountAuthResult result, ShowMainScreen showMain) {
  co_await route(std::move(mounted), fieldsFromSocial(result), std::move(showMain));
}

namespace {
// Whether `text` without its surrounding whitespace starts with `prefix`
// (lower case) in any ASCII case, read in place: a server list asks this of
// every row.
bool foldedStartsWith(std::string_view text, std::string_view prefix) {
  text = text::trimView(text);
  // This also keeps the index below within `text`.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool foldedEquals(std::string_view text, std::string_view word) {
  // Equal length plus a matching start means equality: "partners" has 8 characters against 7 and
  // fails.
  return text::trimView(text).size() == word.size() && foldedStartsWith(text, word);
}
}  // namespace

bool PartnerCatalog::isPartnerAlias(std::string_view alias) {
  // The bar belongs to the prefix: " Nelvo|de" matches, while "nelvonet" does not.
  return foldedStartsWith(alias, "partner|") || foldedStartsWith(alias, "nelvo|") ||
         foldedStartsWith(alias, "dromask|");
}

bool PartnerCatalog::isPartnerSource(std::string_view source) {
  return foldedEquals(source, "partner") || foldedEquals(source, "nelvo") || foldedEquals(source, "dromask");
}

bool PartnerCatalog::isPartnerAlias(const std::optional<std::string>& alias) {
  // The explicit view selects the overload that reads in place; a plain std::string would convert
  // to either one and be ambiguous.
  return alias && isPartnerAlias(std::string_view(*alias));
}

bool PartnerCatalog::isPartnerSource(const std::optional<std::string>& source) {
  return source && isPartnerSource(std::string_view(*source));
}

bool PartnerCatalog::isPartnerRow(const std::optional<std::string>& alias, const std::optional<std::string>& source,
                                  const std::optional<std::string>& authMode) {
  // One sign is enough: a "user_pass" row is a partner row even without a partner source or alias.
  return folded(authMode) == "user_pass" || isPartnerSource(source) || isPartnerAlias(alias);
}

std::optional<std::string> PartnerCatalog::inferSourceFromStableKey(const std::optional<std::string>& key) {
  // The key is tested like an alias. Whichever prefix matched, the answer is "partner", so
  // "dromask|x" gives "partner" too.
  if (isPartnerAlias(key)) return std::string("partner");
  return std::nullopt;
}

void AuthLog::info(const std::string& message) { AppLogger::info(message, "auth"); }
void AuthLog::warn(const std::string& message) { AppLogger::warning(message, "auth"); }

}  // namespace nelvo
