/*
 * Builds the VPN status card and runs the confirmed force disconnect with its result message. The
 * card is a snapshot: state, byte counters and button handlers are read once from the fields
 * passed in, so a later change needs a new card, and only the running time updates itself. One
 * test of whether a session is active steers badge, hint, country column, counter colours and
 * disconnect button. The disconnect flow is a coroutine that waits first for the dialog and then
 * for the disconnect, so it carries alive tokens and checks them before touching widgets again.
 */
#include "ui/screens/vpn_status/vpn_status_connection_section.h"

#include <gtkmm/separator.h>

#include "core/error_handling/error_catalog.h"
#include "core/error_handling/error_handler.h"
#include "core/error_handling/user_facing_errors.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/format_utils.h"
#include "core/utils/l10n_x.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"
#include "platform/ui/overlay.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/vpn_status/vpn_status_display_utils.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/connection_duration_builder.h"

namespace nelvo {

using platform::Task;
using StatusTokens = PremiumUiTokens;
using S = VpnConnectionState;

namespace {

// Counters and the clock keep their width while the digits change.
TextAppearance statusFigureStyle(double size, int weight, Color color) {
  TextAppearance style = kitTextStyle(size, weight, color);
  // "tnum" asks for the font's tabular figures, in which a 1 is as wide as an 8; a font without
  // that feature ignores it.
  style.fontFeatures = {"tnum"};
  return style;
}

// One direction's counter: the icon keeps its own width and the label and figure share the rest.
// The accent colours both icon and figure, so a caller mutes the two together by passing a muted
// colour.
Gtk::Widget* transferHalf(const std::string& icon, const char* iconName, const std::string& label,
                          const std::string& value, const char* valueName, Color accent, Color labelColor) {
  auto* half = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* arrow = Gtk::manage(new KitIcon(icon, accent, 18));
  arrow->set_name(iconName);
  arrow->set_valign(Gtk::ALIGN_CENTER);
  half->pack_start(*arrow, Gtk::PACK_SHRINK);
  auto* words = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  words->pack_start(*kitTextLabel(label, kitTextStyle(12, 500, labelColor)), Gtk::PACK_SHRINK);
  auto* figure = kitTextLabel(value, statusFigureStyle(15, 700, accent), valueName);
  // The figure stays on one line and is cut with an ellipsis when space runs out, so a long value
  // cannot make the row taller.
  figure->set_line_wrap(false);
  figure->set_ellipsize(Pango::ELLIPSIZE_END);
  words->pack_start(*figure, Gtk::PACK_SHRINK);
  half->pack_start(*words, Gtk::PACK_EXPAND_WIDGET);
  half->set_hexpand(true);
  return half;
}

// Both counters around a thin divider. Without an active session the icons, figures and labels all
// take the tertiary colour, which marks the numbers as left over from earlier and not running.
// Both halves are packed to expand while the divider is not, so spare width goes to the counters.
Gtk::Widget* transferRow(const Gtk::Widget& context, const AppLocalizations& l, std::int64_t bytesIn,
                         std::int64_t bytesOut, bool active) {
  const Color tertiary = StatusTokens::textTertiary(context);
  const Color label = active ? StatusTokens::textSecondary(context) : tertiary;
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->set_name(VpnStatusConnectionSection::kTransferName);
  row->pack_start(*transferHalf("arrow_down", VpnStatusConnectionSection::kDownloadIconName, l.download(),
                                VpnStatusDisplayUtils::formatBytes(std::to_string(bytesIn)),
                                VpnStatusConnectionSection::kDownloadValueName,
                                active ? StatusTokens::kBrandYellow : tertiary, label),
                  Gtk::PACK_EXPAND_WIDGET);
  // An empty box has no size of its own: the size request makes it 1 by 32 pixels and the
  // background colour makes it visible as a line.
  auto* line = Gtk::manage(new Gtk::Box());
  line->set_size_request(1, 32);
  line->set_valign(Gtk::ALIGN_CENTER);
  platform::setWidgetCss(*line, "background-color: " + StatusTokens::settingsDividerColor(StatusTokens::isDark(context)).css() + ";");
  row->pack_start(*line, Gtk::PACK_SHRINK);
  row->pack_start(*transferHalf("arrow_up", VpnStatusConnectionSection::kUploadIconName, l.upload(),
                                VpnStatusDisplayUtils::formatBytes(std::to_string(bytesOut)),
                                VpnStatusConnectionSection::kUploadValueName,
                                active ? StatusTokens::kAttentionAmber : tertiary, label),
                  Gtk::PACK_EXPAND_WIDGET);
  return row;
}

// Country above the running time, at the end of the header row.
Gtk::Widget* whereAndHowLong(Gtk::Widget& context, const std::shared_ptr<UnifiedVpnService>& vpn,
                             const std::string& country) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  column->set_valign(Gtk::ALIGN_CENTER);
  auto* place = kitTextLabel(country, kitTextStyle(13, 600, StatusTokens::textSecondary(context)),
                             VpnStatusConnectionSection::kCountryName);
  place->set_line_wrap(false);
  place->set_ellipsize(Pango::ELLIPSIZE_END);
  // At most 14 characters wide, then an ellipsis, so a long country name leaves room for the state
  // text at the start of the same header.
  place->set_max_width_chars(14);
  place->set_halign(Gtk::ALIGN_END);
  column->pack_start(*place, Gtk::PACK_SHRINK);
  const TextAppearance timer = statusFigureStyle(15, 700, StatusTokens::textPrimary(context));
  // The first callback creates the label and the second rewrites its text in place, so a tick
  // needs no new widget. The text style is captured by value because the callbacks outlive this
  // function. Both casts drop the part below a millisecond: 1,999 microseconds become 1
  // millisecond.
  auto* clock = Gtk::manage(new ConnectionDurationBuilder(
      ConnectionDurationFeed::of(vpn),
      [timer](const Gtk::Widget&, std::chrono::microseconds d) -> Gtk::Widget* {
        auto* text = kitTextLabel(
            FormatUtils::formatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(d)), timer);
        text->set_line_wrap(false);
        text->set_halign(Gtk::ALIGN_END);
        return text;
      },
      [](Gtk::Widget& child, std::chrono::microseconds d) {
        auto* text = dynamic_cast<Gtk::Label*>(&child);
        // Reports that the child could not be updated when it is not the label the first callback
        // made.
        if (!text) return false;
        text->set_text(FormatUtils::formatDuration(std::chrono::duration_cast<std::chrono::milliseconds>(d)));
        return true;
      }));
  clock->set_name(VpnStatusConnectionSection::kDurationName);
  clock->set_halign(Gtk::ALIGN_END);
  column->pack_start(*clock, Gtk::PACK_SHRINK);
  return column;
}

// Asks, disconnects, then reports. Context is a pointer beside its token because the widget may be
// destroyed during either wait; it is used before the first wait and, after that, only once the
// tokens have been checked. With no overlay to show the question on, nothing is disconnected.
Task<void> forceDisconnectFlow(Gtk::Widget* context, platform::AliveToken contextAlive,
                               std::function<Task<void>()> forceDisconnect, platform::AliveToken pageAlive) {
  auto* overlay = platform::Overlay::maybeOf(*context);
  if (!overlay) co_return;
  auto* dialog = Gtk::manage(new VpnForceDisconnectDialog(*context));
  std::any answer = co_await overlay->showDialog(dialog);
  // Only an answer holding exactly a bool of true goes on. A dialog closed without an answer gives
  // an empty any, the cast then yields null, and that counts as a cancel.
  const bool* confirmed = std::any_cast<bool>(&answer);
  if (!confirmed || !*confirmed) co_return;
  // The exception is kept and not handled in the catch block, so that success and failure pass the
  // same alive check before a message is built from the context.
  std::exception_ptr failure;
  try {
    co_await forceDisconnect();
  } catch (...) {
    failure = std::current_exception();
  }
  // A confirmed disconnect runs even when the page has gone meanwhile; just the message is
  // dropped, for a success and a failure alike. Both tokens must still hold, as the page and the
  // context widget can end at different times.
  if (pageAlive.expired() || contextAlive.expired()) co_return;
  // Looked up afresh, since the overlay found before the two waits may no longer be the one around
  // the context.
  auto* shownOver = platform::Overlay::maybeOf(*context);
  if (!shownOver) co_return;
  platform::SnackBarOptions snack;
  if (!failure) {
    snack.message = L10nX::l10n(*context).vpnForceDisconnected();
  } else {
    std::shared_ptr<const AppException> error = ErrorHandler::handleException(failure, "Force Disconnect");
    snack.message = ErrorCatalog::formatForUser(*error);
    snack.kind = platform::SnackBarKind::kError;
  }
  shownOver->showSnackBar(std::move(snack));
}

}  // namespace

// A paused session counts as active, so it keeps the filled shield, the running time and the
// disconnect button. Connecting does not count and is handled apart by the card.
bool VpnStatusConnectionSection::isSessionActive(const UnifiedVpnService& vpn) {
  const S state = vpn.currentState().state;
  return state == S::connected || state == S::paused;
}

// Builds the whole card from top to bottom: header, error if there is one, counters or a hint,
// buttons. The result is a managed widget, so the container the caller puts it in takes ownership.
Gtk::Widget* VpnStatusConnectionSection::overviewCard(Gtk::Widget& context, const AppLocalizations& l,
                                                      const VpnStatusOverviewFields& fields) {
  // Without a service the card falls back to a default state, and active is false whatever that
  // state is.
  const VpnStateData state = fields.vpn ? fields.vpn->currentState() : VpnStateData{};
  const bool active = fields.vpn && isSessionActive(*fields.vpn);
  const bool connecting = VpnStatusDisplayUtils::isConnectingState(state.state);
  const Color stateColor = VpnStatusDisplayUtils::statusColorForState(state.state);
  std::vector<Gtk::Widget*> children;

  auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  auto* badge = Gtk::manage(new SettingsIconBadge({.icon = active ? "shield_filled" : "shield",
                                                   .iconColor = stateColor,
                                                   .backgroundColor = stateColor.withOpacity(0.16),
                                                   .size = 44,
                                                   .iconSize = 24}));
  badge->set_name(kBadgeName);
  badge->set_valign(Gtk::ALIGN_CENTER);
  header->pack_start(*badge, Gtk::PACK_SHRINK);
  auto* words = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  words->set_valign(Gtk::ALIGN_CENTER);
  auto* title = kitTextLabel(VpnStatusDisplayUtils::getStateDisplayText(l, state.state), premiumCardStatusTitle(context),
                             kStateTextName);
  title->set_line_wrap(false);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  words->pack_start(*title, Gtk::PACK_SHRINK);
  // Active is tested before connecting, so a paused session gets the active hint; every state that
  // is neither gets the advice to connect.
  const std::string hint = active ? l.secureTunnelActive() : connecting ? l.establishingConnection() : l.connectFromHomeScreen();
  auto* message = kitTextLabel(hint, kitTextStyle(13, 400, StatusTokens::textSecondary(context)), kHintName);
  // GTK applies the two-line limit only to a label that wraps and ellipsizes, so the ellipsize
  // call below is part of it.
  message->set_lines(2);
  message->set_ellipsize(Pango::ELLIPSIZE_END);
  words->pack_start(*message, Gtk::PACK_SHRINK);
  header->pack_start(*words, Gtk::PACK_EXPAND_WIDGET);
  // Points into the connection's own optional and copies nothing. Null means there is no service
  // or no connection, while an empty optional means no server is known; the condition below tests
  // both before it reads the country. A country of only spaces trims to empty and leaves the
  // column out.
  const std::optional<Server>* server = fields.vpn && fields.connection ? &fields.connection->connectedServer : nullptr;
  if (active && server && *server && !text::trim((*server)->country).empty())
    header->pack_end(*whereAndHowLong(context, fields.vpn, (*server)->country), Gtk::PACK_SHRINK);
  children.push_back(header);

  // Depends on the stored error alone and not on the state, so the banner can also stand above an
  // active session.
  if (state.lastError) {
    auto* banner = Gtk::manage(new SettingsInfoBanner(
        {.message = UserFacingErrors::vpn(l, nullptr, state.lastError), .icon = "error",
         .accentColor = StatusTokens::kDestructiveRed}));
    banner->set_name(kErrorBannerName);
    children.push_back(banner);
  }

  // Counters outlast the session: with 2048 bytes in, 0 out and no active session the row still
  // shows, in muted colours. The hint replaces it only when both are zero and nothing is active.
  if (active || fields.bytesIn > 0 || fields.bytesOut > 0) {
    children.push_back(transferRow(context, l, fields.bytesIn, fields.bytesOut, active));
  } else {
    children.push_back(kitTextLabel(l.connectToVpnToTrackUsage(),
                                    kitTextStyle(13, 400, StatusTokens::textTertiary(context)), kUsageHintName));
  }

  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  // While a sync runs the button gets no handler, so pressing it cannot start a second sync, and
  // its label tells why.
  auto* refresh = Gtk::manage(new SettingsOutlinedButton({.label = fields.syncRunning ? l.syncing() : l.refresh(),
                                                           .icon = "refresh",
                                                           .onPressed = fields.syncRunning ? nullptr : fields.onRefresh,
                                                           .compact = true}));
  refresh->set_name(kRefreshName);
  buttons->pack_start(*refresh, Gtk::PACK_EXPAND_WIDGET);
  // While still connecting there is no disconnect button and refresh has the row to itself.
  if (active) {
    auto* disconnect = Gtk::manage(new SettingsDestructiveButton(
        {.label = l.disconnect(), .icon = "power", .onPressed = fields.onDisconnect, .compact = true}));
    disconnect->set_name(kDisconnectName);
    buttons->pack_start(*disconnect, Gtk::PACK_EXPAND_WIDGET);
  }
  children.push_back(buttons);

  // The highlight covers connecting as well as active, in the same state colour as the badge.
  auto* card = Gtk::manage(new SettingsGlassCard({.children = std::move(children),
                                                  .innerSpacing = 16,
                                                  .highlighted = active || connecting,
                                                  .highlightColor = stateColor}));
  card->set_name(kCardName);
  card->show_all();
  return card;
}

// Takes the context's alive token here, while the reference is certain to be valid, and hands it
// to the coroutine with a plain pointer. The page's token comes from the caller, since the page
// may not be the context widget.
Task<void> VpnStatusConnectionSection::showForceDisconnectDialog(Gtk::Widget& context,
                                                                 std::function<Task<void>()> forceDisconnect,
                                                                 platform::AliveToken pageAlive) {
  return forceDisconnectFlow(&context, platform::aliveTokenOf(context), std::move(forceDisconnect), std::move(pageAlive));
}

// The yes or no question of the force disconnect flow. Both buttons close the modal with a plain
// bool, the exact type that flow casts the answer to; any other type would read as a cancel. The
// dialog itself disconnects nothing.
VpnForceDisconnectDialog::VpnForceDisconnectDialog(Gtk::Widget& context)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, platform::spacing::kLarge) {
  const AppLocalizations& l = l10n();
  pack_start(*label(l.disconnect(), platform::TextStyle::kDialogTitle, kTitleName), Gtk::PACK_SHRINK);
  auto* text = label(l.forceDisconnectConfirm(), platform::TextStyle::kDialogContent, kMessageName);
  text->set_max_width_chars(36);
  pack_start(*text, Gtk::PACK_SHRINK);
  auto* cancel = textButton(l.cancel(), kCancelName, [this] { platform::Overlay::closeModalOf(*this, false); });
  // The one red filled action: the dark theme's primary (white) words on the destructive red.
  auto* words = Gtk::manage(new Gtk::Label());
  words->set_text(l.disconnect());
  StatusTokens::applyTextStyle(*words, kitTextStyle(14, 600, StatusTokens::textPrimary(true)));
  auto* face = Gtk::manage(new Gtk::Box());
  // As the centre widget the words stay in the middle when the row makes the button wider than its
  // text.
  face->set_center_widget(*words);
  platform::setWidgetCss(*face, "background-color: " + StatusTokens::kDestructiveRed.css() +
                          "; border-radius: 10px; padding: 8px 16px;");
  auto* confirm = Gtk::manage(new ClickableWidget(face, [this] { platform::Overlay::closeModalOf(*this, true); }));
  confirm->set_name(kConfirmName);
  pack_start(*actionRow({cancel, confirm}), Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace nelvo
