/*
 * Builds the modal sheet that lists what can be done with one VPN profile and hands the choice
 * back to the caller. vpnProfileActionsFor() picks the actions from the profile's flags, the sheet
 * body turns them into rows, and a tap closes the modal with that row's enum value.
 * showVpnProfileActionsSheet() waits for the close and unpacks the value. The sheet carries out
 * none of the actions itself; that is left to whoever awaited it.
 */
#include "ui/screens/settings/vpn_profile_actions_sheet.h"

#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"
#include "platform/ui/overlay.h"
#include "platform/ui/screen.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/settings/vpn_profile_sheet_chrome.h"

namespace nelvo {

namespace {

using ActionTokens = PremiumUiTokens;
using Action = VpnProfileSheetAction;

// The chips share one widget name whatever their text, so the name alone does not tell them apart.
Gtk::Widget* vpnActionChip(const std::string& text, Color color) {
  auto* chip = Gtk::manage(new StatusChip(text, color));
  chip->set_name(vpn_actions_sheet::kChipName);
  return chip;
}

class VpnProfileActionsSheetBody : public platform::Screen {
 public:
  // The profile is only borrowed while the constructor runs. The callbacks that outlive it capture
  // the action and this, and must not capture the profile reference.
  VpnProfileActionsSheetBody(Gtk::Widget& context, const VpnProfileListItem& profile)
      : Screen(vpn_actions_sheet::kName, &context, Gtk::ORIENTATION_VERTICAL, 0) {
    const AppLocalizations& l = l10n();
    const bool dark = ActionTokens::isDark(context);
    const Color accent = profile.isConnected ? ActionTokens::kSuccessGreen : ActionTokens::textPrimary(dark);

    // Header: badge, name, username, chips.
    auto* header = column(platform::spacing::kSmall);
    header->set_halign(Gtk::ALIGN_CENTER);
    auto* badge = Gtk::manage(new SettingsIconBadge(
        {profile.isPrimary ? "star" : "person", accent, std::nullopt, 48, 26}));
    badge->set_halign(Gtk::ALIGN_CENTER);
    header->pack_start(*badge, Gtk::PACK_SHRINK);
    auto* name = kitTextLabel(profile.name, kitTextStyle(19, 700, ActionTokens::textPrimary(dark)));
    name->set_halign(Gtk::ALIGN_CENTER);
    name->set_justify(Gtk::JUSTIFY_CENTER);
    header->pack_start(*name, Gtk::PACK_SHRINK);
    auto* username = kitTextLabel(profile.username, kitTextStyle(14, 400, ActionTokens::textSecondary(dark)));
    username->set_halign(Gtk::ALIGN_CENTER);
    header->pack_start(*username, Gtk::PACK_SHRINK);
    auto* chips = row(platform::spacing::kSmall);
    chips->set_halign(Gtk::ALIGN_CENTER);
    if (profile.isPrimary) chips->pack_start(*vpnActionChip(l.vpnProfilesBadgePrimary(), ActionTokens::kAttentionAmber), Gtk::PACK_SHRINK);
    if (profile.lockedToAccount) chips->pack_start(*vpnActionChip(l.vpnProfilesBadgeLocked(), ActionTokens::textSecondary(dark)), Gtk::PACK_SHRINK);
    if (profile.isConnected) chips->pack_start(*vpnActionChip(l.connected(), ActionTokens::kSuccessGreen), Gtk::PACK_SHRINK);
    // The row of chips is added only when a flag produced one, so a profile without chips gets no
    // empty, spaced line in the header.
    if (!chips->get_children().empty()) header->pack_start(*chips, Gtk::PACK_SHRINK);

    auto* body = column(platform::spacing::kMedium);
    std::vector<Gtk::Widget*> rows;
    bool deletable = false;
    for (Action action : vpnProfileActionsFor(profile)) {
      // Delete is held back from the common panel and gets a panel of its own below. The flag also
      // decides between that row and the note that deletion is denied.
      if (action == Action::delete_) {
        deletable = true;
        continue;
      }
      // A divider goes before each row but the first: the three rows of a primary profile become
      // five widgets, starting and ending with a row.
      if (!rows.empty()) rows.push_back(Gtk::manage(new SettingsDivider()));
      rows.push_back(actionRow(action, profile));
    }
    auto* panelRows = column(0);
    for (auto* r : rows) panelRows->pack_start(*r, Gtk::PACK_SHRINK);
    body->pack_start(*Gtk::manage(new SettingsPanel(panelRows)), Gtk::PACK_SHRINK);
    if (deletable) {
      body->pack_start(*Gtk::manage(new SettingsPanel(actionRow(Action::delete_, profile))), Gtk::PACK_SHRINK);
    } else {
      auto* note = kitTextLabel(l.vpnProfilesDeletePrimaryDenied(), kitTextStyle(12, 400, ActionTokens::textSecondary(dark)),
                                vpn_actions_sheet::kDeleteDeniedName);
      note->set_halign(Gtk::ALIGN_CENTER);
      note->set_justify(Gtk::JUSTIFY_CENTER);
      body->pack_start(*note, Gtk::PACK_SHRINK);
    }
    auto* closeText = kitTextLabel(l.close(), kitTextStyle(15, 600, ActionTokens::textSecondary(dark)));
    closeText->set_halign(Gtk::ALIGN_CENTER);
    closeText->set_size_request(-1, 44);
    // Closes with an empty any, which the caller receives as no action.
    auto* close = Gtk::manage(new ClickableWidget(closeText, [this] { platform::Overlay::closeModalOf(*this, std::any()); }));
    close->set_name(vpn_actions_sheet::kCloseName);
    body->pack_start(*close, Gtk::PACK_SHRINK);

    VpnProfileSheetShellFields shell;
    shell.header = header;
    shell.body = body;
    pack_start(*Gtk::manage(new VpnProfileSheetShell(std::move(shell))), Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }

 private:
  // Picks icon, texts and tint for one action. An action whose case sets no hint or tint leaves
  // the optionals empty, and the row gets no subtitle or colour from here.
  Gtk::Widget* actionRow(Action action, const VpnProfileListItem& profile) {
    const AppLocalizations& l = l10n();
    std::string icon, title;
    std::optional<std::string> hint;
    std::optional<Color> tint;
    switch (action) {
      case Action::managePrimaryPassword:
        icon = "lock", title = l.vpnPasswordSection(), hint = l.vpnProfilesManagePrimaryPasswordHint();
        break;
      case Action::edit: icon = "edit", title = l.vpnProfilesEditName(); break;
      case Action::setPassword: icon = "key", title = l.vpnProfilesSetPassword(), hint = l.vpnProfilesSetPasswordHint(); break;
      case Action::revealPassword:
        icon = "visibility", title = l.vpnProfilesRevealPassword(), hint = l.vpnProfilesRevealPasswordHint();
        break;
      case Action::resetPassword:
        icon = "refresh", title = l.vpnProfilesResetPassword();
        // The hint appears only when the credentials cannot be revealed, which is also when
        // vpnProfileActionsFor() leaves out the reveal row.
        if (!profile.credentialsRevealAvailable) hint = l.vpnProfilesResetPasswordHint();
        break;
      case Action::disconnect:
        icon = "power", title = l.vpnProfilesDisconnect();
        // The row is offered whether or not the profile is connected; only the hint depends on it.
        if (profile.isConnected) hint = l.vpnProfilesDisconnectConnectedHint();
        break;
      case Action::delete_:
        icon = "delete", title = l.vpnProfilesDelete(), tint = ActionTokens::kDestructiveRed;
        break;
    }
    SettingsRowFields fields;
    fields.icon = icon;
    fields.title = title;
    fields.subtitle = hint;
    fields.iconColor = tint;
    fields.titleColor = tint;
    // The any holds the enum type itself. showVpnProfileActionsSheet() asks for that same type, so
    // the two have to change together.
    fields.onTap = [this, action] { platform::Overlay::closeModalOf(*this, action); };
    auto* r = Gtk::manage(new SettingsRow(std::move(fields)));
    // The number is the enumerator's position, so edit becomes vpn_profile_action_1 and delete_
    // vpn_profile_action_6. Reordering the enum renames the rows.
    r->set_name(vpn_actions_sheet::kRowPrefix + std::to_string(static_cast<int>(action)));
    return r;
  }
};

}  // namespace

// The order of the pushes is the order on screen. A primary profile gives managePrimaryPassword,
// edit, disconnect. Another one gives edit, setPassword, revealPassword, resetPassword,
// disconnect, delete_, without revealPassword when its credentials cannot be revealed. Edit and
// disconnect are there in both cases, so the list is never empty.
std::vector<VpnProfileSheetAction> vpnProfileActionsFor(const VpnProfileListItem& profile) {
  std::vector<Action> actions;
  if (profile.isPrimary) actions.push_back(Action::managePrimaryPassword);
  actions.push_back(Action::edit);
  if (!profile.isPrimary) actions.push_back(Action::setPassword);
  if (!profile.isPrimary && profile.credentialsRevealAvailable) actions.push_back(Action::revealPassword);
  if (!profile.isPrimary) actions.push_back(Action::resetPassword);
  actions.push_back(Action::disconnect);
  if (!profile.isPrimary) actions.push_back(Action::delete_);
  return actions;
}

platform::Task<std::optional<VpnProfileSheetAction>> showVpnProfileActionsSheet(Gtk::Widget& context,
                                                                                VpnProfileListItem profile) {
  // The builder keeps its own copy of the profile and lives in the coroutine frame, so both last
  // until the sheet has closed.
  const VpnProfileSheetBuilder build = [profile](Gtk::Widget& c) -> Gtk::Widget* {
    return Gtk::manage(new VpnProfileActionsSheetBody(c, profile));
  };
  std::any result = co_await showVpnProfileModalSheet(context, build);
  std::optional<VpnProfileSheetAction> chosen = vpnProfileSheetValue<VpnProfileSheetAction>(result);
  co_return chosen;
}

}  // namespace nelvo
