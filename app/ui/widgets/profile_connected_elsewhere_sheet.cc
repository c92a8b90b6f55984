/*
 * Builds a bottom sheet of buttons over the caller's asynchronous actions and turns the user's
 * choice into an optional result. showProfileConnectedElsewhereSheet opens the sheet, attaches its
 * route and waits, while planFor decides which optional buttons the constructor adds. A tap on an
 * action button goes through _run, which sets busy_, and ends in finished or failed; create and
 * cancel go straight to close. busy_ is the state they share: refresh draws the buttons from it,
 * and both _run and close refuse while it is set.
 */
#include "ui/widgets/profile_connected_elsewhere_sheet.h"

#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/stack.h>

#include "core/error_handling/error_handler.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"
#include "platform/ui/overlay.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/clickable_widget.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using Tokens = PremiumUiTokens;
using Sheet = ProfileConnectedElsewhereSheet;

namespace {

// The route is taken by value, so the coroutine frame keeps it alive while suspended; the sheet
// itself holds only a weak pointer to it.
platform::Task<std::any> waitSheet(std::shared_ptr<platform::ModalRoute> route) {
  std::any result = co_await route->result();
  co_return result;
}

}  // namespace

platform::Task<std::optional<ProfileTakeoverSheetResult>> showProfileConnectedElsewhereSheet(
    Gtk::Widget& context, ProfileTakeoverContext takeover, ProfileReconnectAction reconnect,
    ProfileDisconnectAction disconnectProfile) {
  platform::Overlay* overlay = platform::Overlay::maybeOf(context);
  // Without an overlay the caller gets the same empty result as for a dismissed sheet, and neither
  // action is called.
  if (!overlay) co_return std::nullopt;
  auto* sheet = Gtk::manage(
      new Sheet(context, std::move(takeover), std::move(reconnect), std::move(disconnectProfile)));
  platform::ModalOptions options;
  options.styleClasses = {"nelvo-bare"};
  auto route = overlay->openBottomSheet(sheet, options);
  // The route exists only once the sheet is opened, so it is attached afterwards. Without it
  // isOpen() stays false, finished() returns early and busy_ is never cleared, which leaves the
  // buttons disabled.
  sheet->attachRoute(route);
  std::any result = co_await waitSheet(route);
  std::optional<ProfileTakeoverSheetResult> chosen;
  // The pointer form of any_cast yields null for an empty or differently typed value instead of
  // throwing, so a dismissal leaves `chosen` empty.
  if (auto* r = std::any_cast<ProfileTakeoverSheetResult>(&result)) chosen = *r;
  co_return chosen;
}

// Works from the context alone, with no widgets. With profileId 7 and available profiles 7 and 9,
// only 9 gets a switch button; with no profileId, both do.
Sheet::ButtonPlan Sheet::planFor(const ProfileTakeoverContext& takeover) {
  ButtonPlan plan;
  for (const auto& profile : takeover.availableProfiles)
    if (!takeover.profileId || profile.id != *takeover.profileId) plan.switchTo.push_back(profile);
  // The has_value() test is also what lets the disconnect button's handler dereference
  // takeover_.profileId without checking again.
  plan.disconnectOther = takeover.profileId.has_value() && takeover.activeSessionsCount > 0;
  // A slot limit applies only when both numbers are known: 2 used of 3 allows a new profile, 3 of
  // 3 does not, and a missing number leaves the decision to canCreateProfile.
  plan.createProfile = takeover.canCreateProfile &&
                       (!takeover.usedSlots || !takeover.maxVpnAccounts || *takeover.usedSlots < *takeover.maxVpnAccounts);
  return plan;
}

std::string Sheet::displayName(const TakeoverProfile& profile) {
  const std::string name = text::trim(profile.name);
  return name.empty() ? profile.username : name;
}

Sheet::ProfileConnectedElsewhereSheet(Gtk::Widget& context, ProfileTakeoverContext takeover,
                                      ProfileReconnectAction reconnect, ProfileDisconnectAction disconnectProfile)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, 0),
      takeover_(std::move(takeover)),
      reconnect_(std::move(reconnect)),
      disconnectProfile_(std::move(disconnectProfile)) {
  const AppLocalizations& l = l10n();
  const bool dark = Tokens::isDark(context);
  // A card set in from the sides and the bottom.
  auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
  platform::setWidgetCss(*card, BoxDecoration{Tokens::surfaceFor(dark), Tokens::borderSubtleFor(dark), 1, 24.0}.css() +
                                    " padding: 10px 20px 14px 20px; box-shadow: 0 8px 28px rgba(0,0,0,0.45);");
  card->set_margin_start(12);
  card->set_margin_end(12);
  card->set_margin_bottom(12);

  auto* grab = Gtk::manage(new Gtk::Box());
  grab->set_size_request(40, 4);
  grab->set_halign(Gtk::ALIGN_CENTER);
  platform::setWidgetCss(*grab, BoxDecoration{Tokens::textTertiary(dark).withOpacity(0.5), std::nullopt, 0, 2.0}.css());
  card->pack_start(*grab, Gtk::PACK_SHRINK);

  auto* heading = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto* devices = Gtk::manage(new KitIcon("devices", Tokens::kAttentionAmber, 24));
  devices->set_valign(Gtk::ALIGN_START);
  heading->pack_start(*devices, Gtk::PACK_SHRINK);
  auto* title = kitTextLabel(l.vpnProfileBusyTitle(), kitTextStyle(17, 700, Tokens::textPrimary(dark)), kTitleName);
  title->set_max_width_chars(-1);
  heading->pack_start(*title, Gtk::PACK_EXPAND_WIDGET);
  heading->set_margin_top(6);
  card->pack_start(*heading, Gtk::PACK_SHRINK);
  auto* body = kitTextLabel(l.vpnProfileBusyBody(), kitTextStyle(14, 400, Tokens::textSecondary(dark)), kBodyName);
  body->set_max_width_chars(-1);
  card->pack_start(*body, Gtk::PACK_SHRINK);

  auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
  buttons->set_margin_top(4);
  // Reads the member, since the `takeover` parameter has already been moved from.
  const ButtonPlan plan = planFor(takeover_);
  // Take over asks for the same profile with the takeover flag set. An absent profileId is passed
  // on as it is. The inner lambda holds its own copies of the callable and the id, so the action
  // does not reach into the sheet.
  addButton(*buttons, kTakeOverName, l.vpnProfileTakeOverHere(), true, TakeoverKey{}, nullptr, [this] {
    _run(TakeoverKey{}, [reconnect = reconnect_, id = takeover_.profileId] { return reconnect(id, true); });
  });
  for (const auto& profile : plan.switchTo) {
    Gtk::Widget* inUse = nullptr;
    if (profile.isConnected) {
      auto* pill = Gtk::manage(new Gtk::Label());
      pill->set_text(l.vpnProfileInUseBadge());
      pill->set_name(kInUseName);
      platform::setWidgetCss(*pill, BoxDecoration{Tokens::kAttentionAmber.withOpacity(0.16),
                                                   Tokens::kAttentionAmber.withOpacity(0.6), 1, std::nullopt, true}
                                            .css() +
                                        " padding: 2px 8px; color: " + Tokens::kAttentionAmber.css() +
                                        "; font-size: 12px; font-weight: 600;");
      inUse = pill;
    }
    // Copied out because `profile` refers into the local plan, which is gone by the time a tap
    // runs the handler.
    const std::int64_t id = profile.id;
    // A profile in use elsewhere has to be taken over as well, so the flag follows isConnected:
    // the button with the in-use pill sends true, the others false.
    const bool takeoverFlag = profile.isConnected;
    addButton(*buttons, kSwitchPrefix + std::to_string(id), l.vpnProfileSwitchTo(displayName(profile)), false,
              SwitchKey{id}, inUse, [this, id, takeoverFlag] {
                _run(SwitchKey{id},
                     [reconnect = reconnect_, id, takeoverFlag] { return reconnect(id, takeoverFlag); });
              });
  }
  // Disconnect shares the path of the reconnect buttons, so a true answer from it also closes the
  // sheet with `connected`.
  if (plan.disconnectOther)
    addButton(*buttons, kDisconnectName, l.vpnProfileDisconnectOther(), false, DisconnectKey{}, nullptr, [this] {
      _run(DisconnectKey{},
           [disconnect = disconnectProfile_, id = *takeover_.profileId] { return disconnect(id); });
    });
  // Creating only closes the sheet with a result and leaves the work to the caller. Nothing runs
  // here, so the button has no busy key and its spinner never starts.
  if (plan.createProfile)
    addButton(*buttons, kCreateName, l.vpnProfileCreateNew(), false, std::nullopt, nullptr,
              [this] { close(ProfileTakeoverSheetResult::createProfile); });
  card->pack_start(*buttons, Gtk::PACK_SHRINK);

  // Cancel: a text button in the tertiary colour.
  auto* cancelText = Gtk::manage(new Gtk::Label());
  cancelText->set_text(l.cancel());
  cancelText->set_name(kLabelName);
  Tokens::applyTextStyle(*cancelText, kitTextStyle(15, 600, Tokens::textTertiary(dark)));
  cancelText->set_size_request(-1, 40);
  auto* cancel = Gtk::manage(new ClickableWidget(cancelText, [this] { close(ProfileTakeoverSheetResult::cancelled); }));
  cancel->set_name(kCancelName);
  // Cancel is built without addButton, so it is registered by hand; otherwise refresh() would not
  // disable it during an action. It has neither key nor spinner.
  buttons_.push_back({cancel, std::nullopt, cancelText, nullptr});
  card->pack_start(*cancel, Gtk::PACK_SHRINK);

  pack_start(*card, Gtk::PACK_SHRINK);
  show_all();
  // Comes after show_all() so that the visibility of labels and spinners is settled by busy_,
  // which is still empty here: labels shown, spinners hidden, buttons enabled.
  refresh();
}

// Builds one button and records it in buttons_, where refresh() finds it. `key` ties the button to
// the action it starts; `trailing` may be null.
ClickableWidget* Sheet::addButton(Gtk::Box& column, const std::string& name, const std::string& text, bool primary,
                                  std::optional<BusyKey> key, Gtk::Widget* trailing, std::function<void()> onTap) {
  const bool dark = Tokens::isDark(*this);
  const Color ink = primary ? Tokens::kOnBrandYellow : Tokens::textPrimary(dark);
  auto* surface = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  surface->set_size_request(-1, 50);
  platform::setWidgetCss(*surface, primary ? "background-color: " + Tokens::kBrandYellow.css() +
                                                 "; border-radius: 14px; padding: 4px 16px;"
                                           : "background-color: transparent; border: 1.4px solid " +
                                                 ink.withOpacity(0.55).css() + "; border-radius: 14px; padding: 4px 16px;");
  auto* label = Gtk::manage(new Gtk::Label());
  label->set_text(text);
  label->set_name(kLabelName);
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_max_width_chars(26);
  Tokens::applyTextStyle(*label, kitTextStyle(15, 600, ink));
  auto* spinner = Gtk::manage(new platform::Spinner());
  spinner->set_name(kSpinnerName);
  spinner->set_size_request(18, 18);
  platform::setWidgetCss(*spinner, "color: " + ink.css() + ";");
  // Keeps the constructor's show_all() from revealing the spinner; only refresh() shows it.
  spinner->set_no_show_all(true);
  auto* centre = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  centre->set_halign(Gtk::ALIGN_CENTER);
  centre->set_valign(Gtk::ALIGN_CENTER);
  centre->pack_start(*label, Gtk::PACK_SHRINK);
  centre->pack_start(*spinner, Gtk::PACK_SHRINK);
  surface->pack_start(*centre, Gtk::PACK_EXPAND_WIDGET);
  if (trailing) {
    // The pill sits at the end of the button; the text centres in the rest.
    trailing->set_valign(Gtk::ALIGN_CENTER);
    surface->pack_end(*trailing, Gtk::PACK_SHRINK);
  }
  auto* button = Gtk::manage(new ClickableWidget(surface, std::move(onTap)));
  button->set_name(name);
  column.pack_start(*button, Gtk::PACK_SHRINK);
  buttons_.push_back({button, std::move(key), label, spinner});
  return button;
}

// Redraws the buttons from busy_, so it must follow each change of busy_. With SwitchKey{9} busy,
// all buttons are disabled, but only the one for profile 9 swaps its label for the spinner; the
// one for profile 7 differs in id and keeps its text.
void Sheet::refresh() {
  for (auto& b : buttons_) {
    b.widget->setEnabled(!busy_);
    const bool running = busy_ && b.key && *b.key == *busy_;
    if (b.spinner) {
      b.spinner->set_visible(running);
      if (auto* s = dynamic_cast<Gtk::Spinner*>(b.spinner)) running ? s->start() : s->stop();
    }
    if (b.label) b.label->set_visible(!running);
  }
}

// Starts an action unless one is already running. busy_ is set before action() is called, so a
// further tap finds it set and is dropped. The key only selects the spinner; the outcome arrives
// in finished() or failed().
void Sheet::_run(BusyKey key, std::function<platform::Task<bool>()> action) {
  if (busy_) return;
  busy_ = key;
  refresh();
  run<bool>(action(), [this](bool answer) { finished(answer); }, [this](std::exception_ptr e) { failed(e); });
}

void Sheet::finished(bool answer) {
  // The user may have dismissed the sheet while the action ran; its answer is then dropped, with
  // no second close and no snack bar.
  if (!isOpen()) return;
  // Has to come before close(), which does nothing while busy_ is set.
  busy_.reset();
  refresh();
  if (answer) {
    close(ProfileTakeoverSheetResult::connected);
    return;
  }
  // A false answer leaves the sheet open with its buttons enabled again, so the user can retry or
  // choose another way out.
  if (auto* overlay = platform::Overlay::maybeOf(*this)) {
    overlay->hideCurrentSnackBar();
    platform::SnackBarOptions snack;
    snack.message = l10n().vpnProfileTakeoverError();
    snack.floating = true;
    overlay->showSnackBar(std::move(snack));
  }
}

// An exception, unlike a false answer, shows no snack bar here. It is reported even when the sheet
// is already gone, while the buttons are restored only if it is open.
void Sheet::failed(std::exception_ptr error) {
  if (isOpen()) {
    busy_.reset();
    refresh();
  }
  platform::reportAsyncError(error);
}

bool Sheet::isOpen() const {
  // An expired route counts as closed, and so does one that was never attached.
  auto route = route_.lock();
  return route && route->isOpen();
}

void Sheet::close(ProfileTakeoverSheetResult result) {
  // Create and cancel call this directly, so the guard keeps them from closing the sheet under a
  // running action.
  if (busy_) return;
  // The result passed here is what the any_cast in showProfileConnectedElsewhereSheet unpacks.
  platform::Overlay::closeModalOf(*this, result);
}

}  // namespace nelvo
