/*
 * Draws the Google buttons above the account forms and starts a social sign-in when one is tapped.
 * A button builds its widgets once and is then changed in place: setBusy() leads to apply(), which
 * works out colours, outline, shadow, spinner and tap handler again from fields_. The section
 * makes one button per usable source and hands a tap, together with the host's handlers, to
 * SocialSignInActions::signIn(). A tap does not set the section's own busy flag; the host does
 * that through setBusy(), which passes it on to the buttons.
 */
#include "ui/screens/auth/auth_social_sign_in_section.h"

#include <utility>

#include "app_services.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "platform/async/spawn.h"
#include "platform/ui/css.h"
#include "platform/ui/images.h"
#include "ui/screens/auth/auth_screen_layout.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using platform::Color;
using Tokens = PremiumUiTokens;

namespace {

// Google's soft two-layer elevation under the white button.
constexpr const char* kLightShadow =
    " box-shadow: 0 1px 2px 0 rgba(60,64,67,0.30), 0 1px 3px 1px rgba(60,64,67,0.15);";

}  // namespace

AuthSocialSignInButton::AuthSocialSignInButton(AuthSocialSignInButtonFields fields)
    : ClickableWidget(Gtk::manage(new Gtk::Box()), nullptr), fields_(std::move(fields)) {
  set_name(kName);
  face_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  face_->set_name(kFaceName);
  face_->set_size_request(-1, kHeight);
  face_->set_hexpand(true);
  // Room for the white button's shadow below it.
  face_->set_margin_bottom(3);

  content_ = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  content_->set_halign(Gtk::ALIGN_CENTER);
  content_->set_valign(Gtk::ALIGN_CENTER);
  content_->set_margin_start(18);
  content_->set_margin_end(18);
  // show_all() skips a widget marked this way, so the choice apply() makes between content and
  // spinner survives the show_all() that ends the constructor.
  content_->set_no_show_all(true);
  auto* logo = Gtk::manage(new platform::ImageView(kLogoAsset));
  logo->set_name(kLogoName);
  logo->set_size_request(kLogoSize, kLogoSize);
  logo->set_valign(Gtk::ALIGN_CENTER);
  // show_all() does not reach the children of content_ either, so the logo and the label are each
  // shown by hand.
  logo->show();
  content_->pack_start(*logo, Gtk::PACK_SHRINK);
  label_ = Gtk::manage(new Gtk::Label());
  label_->set_name(kLabelName);
  label_->set_use_markup(false);
  label_->set_ellipsize(Pango::ELLIPSIZE_END);
  label_->set_text(fields_.label);
  label_->show();
  content_->pack_start(*label_, Gtk::PACK_SHRINK);

  spinner_ = Gtk::manage(new platform::Spinner());
  spinner_->set_name(kSpinnerName);
  spinner_->set_size_request(22, 22);
  spinner_->set_halign(Gtk::ALIGN_CENTER);
  spinner_->set_valign(Gtk::ALIGN_CENTER);
  spinner_->set_no_show_all(true);

  auto* centre = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  centre->set_halign(Gtk::ALIGN_CENTER);
  centre->pack_start(*content_, Gtk::PACK_SHRINK);
  centre->pack_start(*spinner_, Gtk::PACK_SHRINK);
  face_->set_center_widget(*centre);
  static_cast<Gtk::Box*>(get_child())->pack_start(*face_, Gtk::PACK_EXPAND_WIDGET);
  apply();
  show_all();
}

// Busy counts as not enabled, so a white button at work is filled with kLightDisabledFill and a
// dark one with kDarkDisabledFill.
Color AuthSocialSignInButton::fillColor() const {
  const bool enabled = actionEnabled();
  if (fields_.dark) return enabled ? kDarkFill : kDarkDisabledFill;
  return enabled ? kLightFill : kLightDisabledFill;
}

Color AuthSocialSignInButton::labelColor() const {
  const bool enabled = actionEnabled();
  if (fields_.dark) return darkLabel(enabled);
  return enabled ? kLightLabel : kLightDisabledLabel;
}

void AuthSocialSignInButton::setBusy(bool busy) {
  if (fields_.busy == busy) return;
  fields_.busy = busy;
  apply();
}

void AuthSocialSignInButton::setLabel(const std::string& label) {
  fields_.label = label;
  label_->set_text(label);
}

void AuthSocialSignInButton::apply() {
  const bool enabled = actionEnabled();
  // Half the height as corner radius gives fully round ends: 50 / 2.0 = 25.
  std::string css = BoxDecoration{fillColor(), std::nullopt, 0, kHeight / 2.0, false}.css();
  if (drawsOutline()) {
    // The outline stays; a disabled white button only greys its fill and label.
    const Color outline = enabled ? kLightOutline : kLightOutline.withOpacity(0.4);
    css = BoxDecoration{fillColor(), outline, 1, kHeight / 2.0, false}.css();
  }
  if (drawsShadow()) css += kLightShadow;
  platform::setWidgetCss(*face_, css);
  Tokens::applyTextStyle(*label_, TextAppearance::of(15, 600, labelColor()));

  // The spinner is seen only while busy, when labelColor() would give the disabled colour, so it
  // takes the full-strength one directly.
  const Color spinnerColor = fields_.dark ? platform::kWhite : kLightLabel;
  platform::setWidgetCss(*spinner_, "color: " + spinnerColor.css() + ";");
  content_->set_visible(!fields_.busy);
  spinner_->set_visible(fields_.busy);
  if (fields_.busy)
    spinner_->start();
  else
    spinner_->stop();
  // Busy keeps the face as drawn (the spinner shows the work); taps do nothing.
  setOnTap(enabled ? fields_.onPressed : nullptr);
}

// ---------------------------------------------------------------------------

AuthSocialSignInSection::AuthSocialSignInSection(AuthSocialSignInSectionFields fields)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, kGap), fields_(std::move(fields)) {
  set_name(kName);
  // A list that is given but empty still counts as given: the registry is then not asked and the
  // section stays empty.
  const auto sources = fields_.sources ? *fields_.sources : SocialAuthRegistry::signInSources(AppServices::current().googleTokenSource());
  for (const auto& source : sources) {
    // Null entries get no button, so buttons_ can be shorter than the list of sources.
    if (!source) continue;
    // The handler holds its own shared_ptr to the source, which keeps the source alive as long as
    // the button can be tapped. The label is left empty here and filled by the language handler
    // below.
    auto* button = Gtk::manage(new AuthSocialSignInButton({
        .provider = SocialAuthProvider::google,
        .onPressed = [this, source] { tap(source); },
        .busy = fields_.busy,
        .dark = fields_.onYellow,
    }));
    buttons_.push_back(button);
    pack_start(*button, Gtk::PACK_SHRINK);
  }
  if (buttons_.empty()) {
    // Nothing at all, not even the divider.
    set_no_show_all(true);
    // Hidden and marked no-show-all, so that a show_all() on the host screen does not bring the
    // empty box and its spacing back.
    hide();
    return;
  }
  pack_start(*Gtk::manage(new AuthOrDivider(fields_.onYellow)), Gtk::PACK_SHRINK);
  L10nX::follow(*this, [this](const AppLocalizations& l) {
    for (auto* button : buttons_) button->setLabel(l.continueWithGoogle());
  });
  show_all();
}

// Does not call onBusyChanged, so a host may call this from its own busy handler without starting
// a loop.
void AuthSocialSignInSection::setBusy(bool busy) {
  fields_.busy = busy;
  for (auto* button : buttons_) button->setBusy(busy);
}

// The VPN username is asked for at the moment of the tap, so the sign-in carries what the host
// holds then; without a vpnUsername handler it carries none.
void AuthSocialSignInSection::tap(const std::shared_ptr<SocialAuthTokenSource>& source) {
  if (fields_.busy) return;
  std::optional<std::string> username = fields_.vpnUsername ? fields_.vpnUsername() : std::nullopt;
  platform::spawn(SocialSignInActions::signIn(this, fields_.entryContext, fields_.onErrorCode, fields_.onErrorMessage,
                                              fields_.onBusyChanged, source, std::move(username)));
}

}  // namespace nelvo
