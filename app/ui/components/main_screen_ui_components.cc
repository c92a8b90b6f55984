/*
 * Builds the main screen's header and selected-location row as managed widgets and works out the
 * connect control's inputs as plain data. Header presses do no navigation themselves: their
 * callbacks publish a request on the application's event bus, with the destination and the header
 * as source. The gift action is the one header part with state here, since its visibility is
 * worked out at construction and again on each notice from the sign-in store. The connect inputs
 * depend on the given facts alone, so that step touches no widget or service.
 */
#include "ui/components/main_screen_ui_components.h"

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/account/app_session_identity.h"
#include "core/services/auth/auth_state_store.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_layout.h"
#include "platform/ui/images.h"
#include "ui/components/main_screen_notifications_button.h"
#include "ui/widgets/clickable_widget.h"

namespace nelvo {

namespace {

void publishFromHeader(const std::string& destination) {
  AppServices::current().eventBus().publish(NavigationRequestEvent(destination, EventMap{{"source", "main_screen_header"}}));
}

// The header's right-hand actions: the gift comes and goes with the sign-in
// state, the bell and settings stay.
class HeaderActions : public Gtk::Box {
 public:
  // Packing order is the order on screen: gift, bell, settings. The gift is stored before
  // `applyIdentity()` first runs, because that method uses `gift_` without a null check.
  HeaderActions(const Gtk::Widget& context, platform::Color color)
      : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, MainScreenUIComponents::kHeaderGap) {
    auto* picture = Gtk::manage(new platform::ImageView(MainScreenUIComponents::kGiftAsset));
    picture->set_size_request(MainScreenUIComponents::kGiftSize, MainScreenUIComponents::kGiftSize);
    gift_ = MockupPremiumComponents::headerAction(context, "", color, [] { publishFromHeader("referrals"); }, picture);
    gift_->set_name(MainScreenUIComponents::kGiftName);
    // The header ends its building with `show_all()`, which would reveal the gift whatever the
    // identity says. This flag leaves its visibility to `applyIdentity()` alone.
    gift_->set_no_show_all(true);
    pack_start(*gift_, false, false);
    pack_start(*Gtk::manage(new MainScreenNotificationsButton(color)), false, false);
    auto* settings = MockupPremiumComponents::headerAction(
        context, "settings_outlined", color, [] { publishFromHeader("settings"); }, nullptr,
        [] { publishFromHeader("logs"); });
    settings->set_name(MainScreenUIComponents::kSettingsName);
    pack_start(*settings, false, false);
    applyIdentity();
    // The listener captures this box, so it is tied to the box's lifetime; a notice after the box
    // is gone would otherwise reach a dead `gift_`.
    platform::listenWhileAlive(*this, AppServices::current().authState(), [this] { applyIdentity(); });
  }

 private:
  void applyIdentity() {
    gift_->set_visible(AppSessionIdentity::hasFullAccountIdentitySync(AppServices::current().ownerSessionAccount().get()));
  }
  Gtk::Widget* gift_;
};

}  // namespace

Gtk::Widget* MainScreenUIComponents::buildHeader(const Gtk::Widget& context, platform::Color textColor) {
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  row->set_name(kHeaderName);
  auto* wordmark = PremiumLayout::brandWordmark(context, textColor);
  wordmark->set_halign(Gtk::ALIGN_START);
  wordmark->set_valign(Gtk::ALIGN_CENTER);
  // The wordmark takes the free width and stays at its start, which pushes the actions to the far
  // end.
  row->pack_start(*wordmark, true, true);
  auto* actions = Gtk::manage(new HeaderActions(context, textColor));
  actions->set_valign(Gtk::ALIGN_CENTER);
  row->pack_end(*actions, false, false);
  row->show_all();
  return row;
}

// Derives the flags in order, since error, enabled and idle all depend on `connecting`. With stage
// `error` and `connectIntent` set, the result is connecting, no error, not idle and disabled; once
// the intent is dropped the same stage gives error, idle and enabled.
NelvoConnectButtonInputs MainScreenUIComponents::connectButtonInputs(const ConnectControlFacts& f,
                                                                     std::function<void()> onTap) {
  NelvoConnectButtonInputs in;
  in.size = f.size;
  in.connecting = f.connectIntent || f.runtimeConnecting;
  in.error = !in.connecting && (f.stage == VpnStage::error || f.stage == VpnStage::denied);
  const bool busy =
      f.switchLock || f.connectLock || f.disconnectLock || f.runtimeConnecting || f.runtimeDisconnecting;
  in.enabled = !(f.loadServersLock || f.serverListDisabled || in.connecting || busy);
  in.idle = f.stage != VpnStage::connected && !in.connecting;
  // A disabled control gets no callback at all, so a press cannot start work even if the widget
  // passes it on.
  if (in.enabled) in.onTap = std::move(onTap);
  return in;
}

Gtk::Widget* MainScreenUIComponents::buildSelectedLocationRow(const Gtk::Widget& context,
                                                              const std::optional<std::string>& countryCode,
                                                              const std::string& label, std::function<void()> onTap,
                                                              const Server* displayServer,
                                                              const VpnServer* catalogueRow) {
  auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  FlagCircleOptions flagOptions;
  flagOptions.server = displayServer;
  flagOptions.countryCode = countryCode;
  auto* flag = PremiumLayout::flagCircle(context, catalogueRow, kFlagSize, flagOptions);
  flag->set_valign(Gtk::ALIGN_CENTER);
  content->pack_start(*flag, false, false);

  const std::string trimmed = text::trim(label);
  auto* text = Gtk::manage(new Gtk::Label());
  // A label of blanks counts as empty: "  Berlin " is shown as "Berlin", "   " as the prompt to
  // choose.
  text->set_name(kLocationLabelName);
  // Service texts are shown as they are, never read as markup.
  text->set_text(trimmed.empty() ? L10nX::l10n(context).chooseAServer() : trimmed);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  text->set_single_line_mode(true);
  text->set_xalign(0);
  TextAppearance style;
  style.size = 14;
  style.weight = 600;
  style.color = PremiumUiTokens::textPrimary(context);
  PremiumUiTokens::applyTextStyle(*text, style);
  content->pack_start(*text, true, true);

  if (onTap) {
    auto* chevron = Gtk::manage(new KitIcon("expand_more", PremiumUiTokens::textSecondary(context), 18));
    chevron->set_name(kLocationChevronName);
    chevron->set_valign(Gtk::ALIGN_CENTER);
    content->pack_start(*chevron, false, false);
  }
  Gtk::Widget* pill = PremiumLayout::chromePill(content, context, 8);
  Gtk::Widget* row = pill;
  // `onTap` is moved from here, so the chevron's test of it has to come earlier. The name and
  // alignment below go to the outermost widget, whether that is the pill or its clickable wrapper.
  if (onTap) row = Gtk::manage(new ClickableWidget(pill, std::move(onTap)));
  row->set_name(kLocationRowName);
  row->set_halign(Gtk::ALIGN_CENTER);
  row->show_all();
  return row;
}

}  // namespace nelvo
