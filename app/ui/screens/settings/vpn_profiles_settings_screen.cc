/*
 * Shows the account's VPN profiles and runs the changes a user makes to them. A tap starts a
 * detached coroutine in Flows, which asks through a sheet, sends the request, then reports by
 * message, refreshes the list and, where credentials changed, brings the local tunnel into line.
 * Whatever changes the screen's fields ends in rebuild, which draws the page anew from them. Flows
 * can outlive the screen, so they share the services by shared pointer and reach the screen only
 * through a liveness check.
 */
#include "ui/screens/settings/vpn_profiles_settings_screen.h"


#include "app_services.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/auth_state_store.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "nelvo_vpn_app.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"
#include "platform/ui/css.h"
#include "platform/ui/navigator.h"
#include "platform/ui/overlay.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/settings/vpn_profile_actions_sheet.h"
#include "ui/screens/settings/vpn_profile_form_sheet.h"
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"
#include "ui/screens/settings/vpn_password_settings_screen.h"
#include "ui/screens/settings/account_settings_page.h"

namespace nelvo {

using platform::Task;
using ProfilesTokens = PremiumUiTokens;

namespace {

// A request that raised (it should not: the service answers every failure)
// ends like one that failed to connect, so busy always ends.
Task<VpnProfileUpdateResult> vpnProfileMutation(Task<VpnProfileUpdateResult> request) {
  auto outcome = co_await platform::attempt(std::move(request));
  if (outcome) {
    VpnProfileUpdateResult result = std::move(outcome.value());
    co_return result;
  }
  VpnProfileUpdateResult failed;
  failed.errorCode = "connection_failed";
  co_return failed;
}

// " anna " gives "anna"; an absent or blank answer gives the fallback, which is returned as it is,
// untrimmed.
std::string resolveVpnUsername(const std::optional<std::string>& answer, const std::string& fallback) {
  const std::string trimmed = text::trim(answer.value_or(""));
  return trimmed.empty() ? fallback : trimmed;
}

std::string vpnProfileFailureText(const AppLocalizations& l, const VpnProfileUpdateResult& result,
                                  const std::string& fallback) {
  // A form the service refused by field is said in the service's words.
  if (auto fields = UserFacingErrors::serviceFieldText(result.validationErrors)) return *fields;
  return UserFacingErrors::vpnProfileUpdate(l, result.errorCode, fallback, result.statusCode, result.message);
}

}  // namespace

// The callbacks capture plain pointers to the credential store and the coordinator. Flows can
// still call them after the screen is gone, so those objects must outlive the flows, not just the
// screen.
VpnProfilesScreenServices VpnProfilesScreenServices::fromProcess() {
  AppServices& app = AppServices::current();
  VpnProfilesScreenServices s;
  s.api = VpnProfilesApiService::withAccountToken(AppServices::current().accountAuthService());
  s.authState = &app.authState();
  // Reads the session at each call instead of storing its profile id now, so a flow that has
  // waited on a sheet compares against the tunnel record as it is then.
  s.tunnelProfileId = []() -> std::optional<std::int64_t> {
    const auto& session = ProviderLocator::authServiceOrNew().currentSession();
    if (!session) return std::nullopt;
    return session->profileId;
  };
  SecureCredentialStore* store = &app.credentialStore();
  s.storedVpnUsername = [store] { return store->getVpnUsername(); };
  s.saveVpnUsernameHint = [store](std::string username) { return store->saveVpnUsernameHint(std::move(username)); };
  VpnAuthCoordinator* coordinator = &app.vpnAuthCoordinator();
  s.invalidateTunnel = [coordinator](std::optional<std::int64_t> id, bool remint) {
    return coordinator->invalidateLocalTunnelAfterCredentialChange(id, remint);
  };
  s.passwordPage = [] { return makeVpnPasswordSettingsScreen(); };
  return s;
}

// The flows run as detached tasks. Each holds the services and a token of
// the screen: after every await the screen is touched only while it is still
// there; the follow-ups of a change the service made run either way.
struct VpnProfilesSettingsScreen::Flows {
  // Passed by value, so each coroutine frame owns its share of the services and its own token. The
  // screen pointer may dangle once the token expires; go through live() and ask again after a
  // suspension.
  struct Ctx {
    std::shared_ptr<VpnProfilesScreenServices> services;
    platform::AliveToken alive;
    VpnProfilesSettingsScreen* screen = nullptr;
    VpnProfilesSettingsScreen* live() const { return alive.expired() ? nullptr : screen; }
    // Where a one-time password is shown: the screen, else the root navigator's page.
    Gtk::Widget* sheetContext() const {
      if (auto* s = live()) return s;
      return rootNavigatorKey().currentContext();
    }
  };

  // A silent load leaves the present content up until the answer arrives, which is what the flows
  // use after a change; a loud one clears the last failure and shows the loading state first. With
  // the screen gone no request is sent, so flows may call it without checking.
  static Task<void> load(Ctx c, bool silent) {
    if (auto* s = c.live()) {
      if (!silent) {
        s->loading_ = true;
        s->loadFailure_.reset();
        s->rebuild();
      }
    } else {
      co_return;
    }
    auto outcome = co_await platform::attempt(c.services->api->listProfiles());
    VpnProfilesListResult answer;
    if (outcome) {
      answer = std::move(outcome.value());
    } else {
      // The request answers every failure; should it raise all the same, the
      // page ends its load like one that found the service out of reach.
      answer.error = ApiError::connectionFailed();
    }
    if (auto* s = c.live()) s->applyList(std::move(answer));
  }

  // The local tunnel follow-up: only for the profile the tunnel record belongs to.
  static Task<void> followUp(Ctx c, std::int64_t profileId, bool remint) {
    // With a tunnel record for profile 7, a change to profile 7 goes on to invalidate the tunnel
    // and one to profile 9 ends here. A missing or non-positive id never matches. remint is handed
    // through: true after a new username or a set password, false after a reset.
    const std::optional<std::int64_t> tunnel = c.services->tunnelProfileId ? c.services->tunnelProfileId() : std::nullopt;
    if (!tunnel || *tunnel <= 0 || *tunnel != profileId || !c.services->invalidateTunnel) co_return;
    co_await c.services->invalidateTunnel(profileId, remint);
  }

  // Updates the stored username hint when it belongs to the renamed profile. That holds if the
  // stored name equals the old one: stored "anna", old "anna", new "anna2" writes "anna2".
  // Otherwise the tunnel record decides by profile id, which covers a hint that is missing or
  // differs.
  static Task<void> syncUsername(Ctx c, std::string newUsername, std::string oldUsername, std::int64_t profileId) {
    std::optional<std::string> stored;
    if (c.services->storedVpnUsername) stored = co_await c.services->storedVpnUsername();
    const std::string current = text::trim(stored.value_or(""));
    bool write = !current.empty() && current == text::trim(oldUsername);
    if (!write) {
      const std::optional<std::int64_t> tunnel =
          c.services->tunnelProfileId ? c.services->tunnelProfileId() : std::nullopt;
      write = tunnel && *tunnel > 0 && *tunnel == profileId;
    }
    if (write && c.services->saveVpnUsernameHint) co_await c.services->saveVpnUsernameHint(newUsername);
  }

  // Shows the one-time password without holding the flow on the sheet.
  static void showOnce(Ctx c, std::string name, std::string password, std::string username) {
    // Spawned rather than awaited, so the caller's reload and tunnel follow-up run while the sheet
    // is open. Without a screen or a root page to attach to, the password is not shown.
    Gtk::Widget* context = c.sheetContext();
    if (!context) return;
    platform::spawn(showVpnProfileCredentialsRevealSheet(*context, std::move(name), std::move(password),
                                                         std::move(username)));
  }

  // Ends without a request when the sheet yields no draft. After success the password is shown
  // straight from the answer if the service echoed it; otherwise it is fetched by reveal if the
  // service says one is available; failing both, only the success message appears.
  static Task<void> create(Ctx c) {
    auto* s = c.live();
    if (!s || !s->canCreate_ || s->busy_) co_return;
    std::optional<VpnProfileCreateDraft> draft = co_await showVpnProfileCreateSheet(*s);
    s = c.live();
    if (!draft || !s) co_return;
    s->setBusy(true);
    VpnProfileUpdateResult result = co_await vpnProfileMutation(
        c.services->api->createProfile(draft->name, draft->username, draft->email, draft->password));
    if ((s = c.live())) s->setBusy(false);
    if (!result.success) {
      if (s) s->snack(vpnProfileFailureText(s->l10n(), result, s->l10n().vpnProfilesCreateFailed()));
      co_await load(c, true);
      co_return;
    }
    co_await load(c, true);
    if (result.hasEchoedPassword()) {
      const std::string name = result.profile ? result.profile->name : draft->name;
      const std::string username =
          resolveVpnUsername(result.echoedUsername, result.profile ? result.profile->username : draft->username);
      showOnce(c, name, *result.echoedPassword, username);
    } else if (result.profile &&
               result.credentialsRevealAvailable.value_or(result.profile->credentialsRevealAvailable) && c.live()) {
      // The flag on the result outweighs the one on the profile: false there with true on the
      // profile means no reveal. Awaiting puts the success message after the credentials sheet has
      // closed.
      co_await reveal(c, result.profile->id, result.profile->name, result.profile->username, true);
    }
    if ((s = c.live())) s->snack(s->l10n().vpnProfilesCreateSuccess());
  }

  static Task<void> edit(Ctx c, std::int64_t id, std::string name, std::string username, bool locked) {
    auto* s = c.live();
    if (!s) co_return;
    // A locked username comes back as absent in the draft, so the request carries no username and
    // the username steps below are skipped.
    std::optional<VpnProfileEditDraft> draft = co_await showVpnProfileEditSheet(*s, name, username, locked);
    s = c.live();
    if (!draft || !s) co_return;
    s->setBusy(true);
    VpnProfileUpdateResult result =
        co_await vpnProfileMutation(c.services->api->updateProfile(id, draft->name, draft->username));
    if ((s = c.live())) {
      s->setBusy(false);
      s->snack(result.success ? s->l10n().vpnProfilesUpdateSuccess()
                              : vpnProfileFailureText(s->l10n(), result, s->l10n().vpnProfilesUpdateFailed()));
    }
    if (!result.success) co_return;
    // Only a real change of username concerns the tunnel: "anna" kept under a new profile name
    // just reloads the list. The hint is saved before the tunnel is invalidated, so whatever the
    // invalidation sets off finds the new name stored.
    if (draft->username && !draft->username->empty() && *draft->username != username) {
      co_await syncUsername(c, *draft->username, username, id);
      co_await followUp(c, id, true);
    }
    co_await load(c, true);
  }

  static Task<void> setPassword(Ctx c, std::int64_t id, std::string name, std::string username) {
    auto* s = c.live();
    if (!s) co_return;
    std::optional<std::string> password = co_await showVpnProfileSetPasswordSheet(*s, name);
    s = c.live();
    if (!password || !s) co_return;
    s->setBusy(true);
    VpnProfileUpdateResult result = co_await vpnProfileMutation(c.services->api->setPassword(id, *password));
    // The request has finished, so this flow's copy of the password need not live through the
    // tunnel follow-up and the reload.
    password.reset();
    if ((s = c.live())) s->setBusy(false);
    if (!result.success) {
      if (s) s->snack(vpnProfileFailureText(s->l10n(), result, s->l10n().vpnProfilesSetPasswordFailed()));
      co_return;
    }
    // An echoed password is shown even when the screen has closed, because showOnce can fall back
    // to the root page; the plain success message needs the screen.
    if (result.hasEchoedPassword())
      showOnce(c, name, *result.echoedPassword, resolveVpnUsername(result.echoedUsername, username));
    else if (s)
      s->snack(s->l10n().vpnProfilesSetPasswordSuccess());
    co_await followUp(c, id, true);
    co_await load(c, true);
  }

  // While the screen lives it ends in one of three ways: the credentials sheet followed by a
  // reload, a failure message, or the choice between reset and a new password. That choice needs
  // both needsPasswordReset() and offerResetOnBlock. reset calls back with the flag false, so
  // reveal, reset, reveal stops there instead of offering a reset again.
  static Task<void> reveal(Ctx c, std::int64_t id, std::string name, std::string username, bool offerResetOnBlock) {
    auto* s = c.live();
    if (!s) co_return;
    s->setBusy(true);
    auto outcome = co_await platform::attempt(c.services->api->revealPassword(id));
    VpnProfileRevealResult result;
    if (outcome) result = std::move(outcome.value());
    else result.errorCode = "connection_failed";
    if ((s = c.live())) s->setBusy(false);
    if (result.success && !result.password.empty()) {
      Gtk::Widget* context = c.sheetContext();
      if (context)
        co_await showVpnProfileCredentialsRevealSheet(*context, name, result.password,
                                                      resolveVpnUsername(result.username, username));
      co_await load(c, true);
      co_return;
    }
    if (!s) co_return;
    const AppLocalizations& l = s->l10n();
    // Success with an empty password leaves nothing to show, so it counts as a failed reveal.
    if (result.success) {
      s->snack(l.vpnProfilesRevealFailed());
      co_return;
    }
    const std::string text =
        UserFacingErrors::vpnProfileUpdate(l, result.errorCode, l.vpnProfilesRevealFailed(), result.statusCode, result.message);
    if (!(result.needsPasswordReset() && offerResetOnBlock)) {
      s->snack(text);
      co_return;
    }
    std::optional<VpnProfileRevealBlockedChoice> choice = co_await showVpnProfileRevealBlockedSheet(*s, text);
    if (!choice || !c.live()) co_return;
    if (*choice == VpnProfileRevealBlockedChoice::reset)
      co_await reset(c, id, name, username, false);
    else
      co_await setPassword(c, id, name, username);
  }

  // disconnectFirst is the connected state from the list the user tapped. Cancel (false) and
  // dismissal (no value) both leave the password as it is.
  static Task<void> reset(Ctx c, std::int64_t id, std::string name, std::string username, bool disconnectFirst) {
    auto* s = c.live();
    if (!s) co_return;
    std::optional<bool> confirmed = co_await showVpnProfileResetConfirmSheet(*s, name);
    s = c.live();
    if (!confirmed || !*confirmed || !s) co_return;
    s->setBusy(true);
    if (disconnectFirst) {
      // Its answer does not matter: the reset goes ahead either way.
      VpnProfileUpdateResult ended = co_await vpnProfileMutation(c.services->api->disconnectProfileResult(id));
      (void)ended;
    }
    VpnProfileUpdateResult result = co_await vpnProfileMutation(c.services->api->resetPassword(id));
    if ((s = c.live())) s->setBusy(false);
    if (!result.success) {
      if (s) s->snack(vpnProfileFailureText(s->l10n(), result, s->l10n().vpnProfilesResetFailed()));
      co_return;
    }
    // Comes before the reveal and runs without the screen too, so the tunnel does not wait for the
    // credentials sheet, which reveal keeps open until the user closes it.
    co_await followUp(c, id, false);
    if (result.credentialsRevealAvailable.value_or(true)) {
      if (c.live()) co_await reveal(c, id, name, username, false);
      co_return;
    }
    if ((s = c.live())) s->snack(s->l10n().vpnProfilesResetSuccess());
    co_await load(c, true);
  }

  static Task<void> disconnect(Ctx c, std::int64_t id) {
    auto* s = c.live();
    if (!s) co_return;
    s->setBusy(true);
    VpnProfileUpdateResult result = co_await vpnProfileMutation(c.services->api->disconnectProfileResult(id));
    if ((s = c.live())) {
      s->setBusy(false);
      s->snack(result.success ? s->l10n().vpnProfilesDisconnectSuccess()
                              : vpnProfileFailureText(s->l10n(), result, s->l10n().vpnProfilesDisconnectFailed()));
    }
  }

  // Takes the bare screen pointer, so it must not touch the screen after its co_await; the caller
  // checks liveness again itself.
  static Task<bool> confirmDelete(VpnProfilesSettingsScreen* s) {
    platform::Overlay* overlay = platform::Overlay::maybeOf(*s);
    if (!overlay) co_return false;
    const AppLocalizations& l = s->l10n();
    auto* dialog = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, platform::spacing::kMedium));
    dialog->set_name(kDeleteDialogName);
    dialog->pack_start(*s->label(l.vpnProfilesDeleteConfirmTitle(), platform::TextStyle::kDialogTitle), Gtk::PACK_SHRINK);
    dialog->pack_start(*s->label(l.vpnProfilesDeleteConfirmBody(), platform::TextStyle::kDialogContent), Gtk::PACK_SHRINK);
    Gtk::Button* cancel =
        s->textButton(l.cancel(), kDeleteCancelName, [dialog] { platform::Overlay::closeModalOf(*dialog, false); });
    Gtk::Button* confirm = s->textButton(l.vpnProfilesDelete(), kDeleteConfirmName,
                                         [dialog] { platform::Overlay::closeModalOf(*dialog, true); });
    platform::setWidgetCss(*confirm, "color: " + ProfilesTokens::kDestructiveRed.css() + ";");
    dialog->pack_start(*platform::Screen::actionRow({cancel, confirm}), Gtk::PACK_SHRINK);
    dialog->show_all();
    platform::ModalOptions options;
    options.name = kDeleteDialogName;
    std::any answer = co_await overlay->showDialog(dialog, options);
    // Dismissing the dialog yields no bool, which counts as no; a deletion needs an explicit true.
    const bool yes = vpnProfileSheetValue<bool>(answer).value_or(false);
    co_return yes;
  }

  static Task<void> remove(Ctx c, std::int64_t id, bool primary) {
    auto* s = c.live();
    if (!s) co_return;
    if (primary) {
      s->snack(s->l10n().vpnProfilesDeletePrimaryDenied());
      co_return;
    }
    const bool yes = co_await confirmDelete(s);
    s = c.live();
    if (!yes || !s) co_return;
    s->setBusy(true);
    VpnProfileUpdateResult result = co_await vpnProfileMutation(c.services->api->deleteProfile(id));
    if ((s = c.live())) {
      s->setBusy(false);
      s->snack(result.success ? s->l10n().vpnProfilesDeleteSuccess()
                              : vpnProfileFailureText(s->l10n(), result, s->l10n().vpnProfilesDeleteFailed()));
    }
    co_await load(c, true);
  }

  // Holds its own copy of the profile: a reload while the sheet is open replaces profiles_, and a
  // reference into it would dangle. Choices then act on the values the user saw in the list.
  static Task<void> actions(Ctx c, VpnProfileListItem profile) {
    auto* s = c.live();
    if (!s) co_return;
    std::optional<VpnProfileSheetAction> action = co_await showVpnProfileActionsSheet(*s, profile);
    s = c.live();
    if (!action || !s) co_return;
    switch (*action) {
      case VpnProfileSheetAction::managePrimaryPassword: {
        auto* navigator = platform::Navigator::maybeOf(*s);
        if (navigator && c.services->passwordPage) {
          auto builder = c.services->passwordPage;
          platform::PageRoute route = platform::namedPageRoute(builder, "");
          std::any closed = co_await navigator->push(std::move(route));
          (void)closed;
        }
        break;
      }
      case VpnProfileSheetAction::edit:
        // Either flag alone locks the username in the edit sheet: the primary profile, or one
        // locked to the account.
        co_await edit(c, profile.id, profile.name, profile.username, profile.isPrimary || profile.lockedToAccount);
        break;
      case VpnProfileSheetAction::setPassword: co_await setPassword(c, profile.id, profile.name, profile.username); break;
      case VpnProfileSheetAction::revealPassword:
        co_await reveal(c, profile.id, profile.name, profile.username, true);
        break;
      case VpnProfileSheetAction::resetPassword:
        co_await reset(c, profile.id, profile.name, profile.username, profile.isConnected);
        break;
      case VpnProfileSheetAction::disconnect: co_await disconnect(c, profile.id); break;
      case VpnProfileSheetAction::delete_: co_await remove(c, profile.id, profile.isPrimary); break;
    }
  }
};

// Building goes in a fixed order: the column must exist before a rebuild can fill it, and the
// first load comes last because it may rebuild at once to show the loading state. The services
// move into a shared pointer so that running flows can keep them after the screen is gone.
VpnProfilesSettingsScreen::VpnProfilesSettingsScreen(Gtk::Widget& context, VpnProfilesScreenServices services)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      services_(std::make_shared<VpnProfilesScreenServices>(std::move(services))) {
  content_ = column(platform::spacing::kLarge);
  auto* page = accountSettingsPage(*content_, l10n().vpnProfiles(), [ctx = Flows::Ctx{services_, aliveToken(), this}] {
    return Flows::load(ctx, false);
  });
  pack_start(*page, Gtk::PACK_EXPAND_WIDGET);
  followLanguage([this, page] {
    page->setTitle(l10n().vpnProfiles());
    rebuild();
  });
  if (services_->authState) listen(*services_->authState, [this] { rebuild(); });
  show_all();
  load(false);
}

VpnProfilesSettingsScreen::~VpnProfilesSettingsScreen() = default;

void VpnProfilesSettingsScreen::load(bool silent) {
  platform::spawn(Flows::load(Flows::Ctx{services_, aliveToken(), this}, silent));
}

// A failure leaves the earlier profiles and limits in place, but rebuild shows the failure instead
// of them; the next good answer replaces them and clears it. This applies to silent loads too.
void VpnProfilesSettingsScreen::applyList(VpnProfilesListResult answer) {
  loading_ = false;
  if (!answer.list) {
    loadFailure_ = answer.failure();
  } else {
    profiles_ = std::move(answer.list->profiles);
    canCreate_ = answer.list->canCreate;
    usedSlots_ = answer.list->usedSlots;
    maxVpnAccounts_ = answer.list->maxVpnAccounts;
    loadFailure_.reset();
  }
  rebuild();
}

std::optional<std::string> VpnProfilesSettingsScreen::errorText() {
  if (!loadFailure_) return std::nullopt;
  const AppLocalizations& l = l10n();
  return accountLoadFailureText(l, *loadFailure_, l.vpnProfilesSignInRequired(), l.vpnProfilesLoadFailed());
}

// Rebuilds everything because the add button is made differently while busy. Rows look the same,
// and openProfileActions turns their taps away instead.
void VpnProfilesSettingsScreen::setBusy(bool busy) {
  busy_ = busy;
  rebuild();
}

void VpnProfilesSettingsScreen::snack(const std::string& text) {
  if (auto* overlay = platform::Overlay::maybeOf(*this)) {
    platform::SnackBarOptions options;
    options.message = text;
    overlay->showSnackBar(std::move(options));
  }
}

// Looks the id up in the current list, so a tap on a row whose profile has since gone does
// nothing. The match is copied into the flow.
void VpnProfilesSettingsScreen::openProfileActions(std::int64_t id) {
  if (busy_) return;
  for (const auto& profile : profiles_)
    if (profile.id == id) {
      platform::spawn(Flows::actions(Flows::Ctx{services_, aliveToken(), this}, profile));
      return;
    }
}

void VpnProfilesSettingsScreen::startCreate() {
  if (busy_ || !canCreate_) return;
  platform::spawn(Flows::create(Flows::Ctx{services_, aliveToken(), this}));
}

// A primary profile locked to the account reads as its primary subtitle, " · " and the locked
// note; a profile that is not primary shows just its username, even if locked.
Gtk::Widget* VpnProfilesSettingsScreen::buildRow(const VpnProfileListItem& profile) {
  const AppLocalizations& l = l10n();
  const bool dark = ProfilesTokens::isDark(*this);
  std::string subtitle;
  if (profile.isPrimary) {
    subtitle = l.vpnProfilePrimarySubtitle(profile.username);
    if (profile.lockedToAccount) subtitle += " · " + l.vpnProfileLockedToAccount();
  } else {
    subtitle = profile.username;
  }
  SettingsRowFields fields;
  fields.icon = profile.isPrimary ? "star" : "person";
  if (profile.isConnected) fields.iconColor = ProfilesTokens::kSuccessGreen;
  fields.title = profile.name;
  fields.subtitle = subtitle;
  auto* trailing = row(platform::spacing::kSmall);
  if (profile.isConnected) {
    auto* chip = Gtk::manage(new StatusChip(l.connected(), ProfilesTokens::kSuccessGreen));
    chip->set_valign(Gtk::ALIGN_CENTER);
    trailing->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  auto* chevron = Gtk::manage(new KitIcon("chevron_right", ProfilesTokens::textTertiary(dark), 20));
  chevron->set_name(SettingsRow::kChevronName);
  chevron->set_valign(Gtk::ALIGN_CENTER);
  trailing->pack_start(*chevron, Gtk::PACK_SHRINK);
  fields.trailing = trailing;
  // The tap handler keeps the id alone, since profile refers into profiles_, which the next load
  // replaces.
  const std::int64_t id = profile.id;
  fields.onTap = [this, id] { openProfileActions(id); };
  auto* r = Gtk::manage(new SettingsRow(std::move(fields)));
  r->set_name(kRowPrefix + std::to_string(id));
  return r;
}

void VpnProfilesSettingsScreen::rebuild() {
  if (!content_) return;
  const AppLocalizations& l = l10n();
  const bool signedIn = services_->authState && services_->authState->accountSignedIn();
  // A false result means the page is already complete for this state, such as a sign-in banner or
  // a spinner, so neither failure nor rows are added.
  if (!accountSettingsPrologue(*content_, signedIn, loading_, l.vpnProfilesSanctumRequired(),
                               ProfilesTokens::kAttentionAmber, kSignInBannerName, kSpinnerName)) {
    content_->show_all();
    return;
  }
  auto add = [this](Gtk::Widget* w, const char* name = nullptr) {
    if (name) w->set_name(name);
    content_->pack_start(*w, Gtk::PACK_SHRINK);
  };
  if (loadFailure_) {
    addAccountLoadFailure(*content_, l, *loadFailure_, l.vpnProfilesSignInRequired(), l.vpnProfilesLoadFailed(),
                          [this] { reload(); }, kErrorName, kRetryName);
  } else {
    if (maxVpnAccounts_ || canCreate_) {
      auto* block = column(platform::spacing::kMedium);
      if (maxVpnAccounts_) {
        // With a limit of 5, no used count from the service and 3 profiles listed, the line is
        // made from 3 and 5.
        const std::int64_t used = usedSlots_.value_or(static_cast<std::int64_t>(profiles_.size()));
        auto* line = row(platform::spacing::kSmall);
        line->set_name(kSlotsName);
        line->pack_start(*Gtk::manage(new KitIcon("devices", ProfilesTokens::textSecondary(true), 20)), Gtk::PACK_SHRINK);
        line->pack_start(*kitTextLabel(l.vpnProfilesSlots(static_cast<int>(used), static_cast<int>(*maxVpnAccounts_)),
                                       kitTextStyle(14, 600, ProfilesTokens::textPrimary(true))),
                         Gtk::PACK_EXPAND_WIDGET);
        block->pack_start(*line, Gtk::PACK_SHRINK);
      }
      if (canCreate_) {
        // Both arms need one type, hence the empty std::function spelled out; while busy the
        // button has no action and is marked busy.
        auto* button = Gtk::manage(new SettingsPrimaryButton(
            {l.vpnProfilesAddDevice(), "add", busy_ ? std::function<void()>() : [this] { startCreate(); }, busy_}));
        button->set_name(kAddDeviceName);
        block->pack_start(*button, Gtk::PACK_SHRINK);
      }
      add(Gtk::manage(new SettingsPanel(block, 16)));
    }
    if (profiles_.empty()) {
      add(Gtk::manage(new SettingsInfoBanner({l.vpnProfilesEmpty(), "info", std::nullopt})), kEmptyName);
    } else {
      std::vector<Gtk::Widget*> rows;
      for (const auto& profile : profiles_) rows.push_back(buildRow(profile));
      add(Gtk::manage(new SettingsSection(l.vpnProfilesSection(), rows)));
    }
  }
  content_->show_all();
}

// Gives null when the root navigator has no current page; otherwise a managed widget that the
// caller must put in a container.
Gtk::Widget* makeVpnProfilesSettingsScreen() {
  Gtk::Widget* context = rootNavigatorKey().currentContext();
  if (!context) return nullptr;
  return Gtk::manage(new VpnProfilesSettingsScreen(*context, VpnProfilesScreenServices::fromProcess()));
}

}  // namespace nelvo
