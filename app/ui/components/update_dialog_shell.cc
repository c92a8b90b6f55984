/*
 * Builds the update card once, top to bottom, from the parameters and then changes only small
 * parts of it in place. The constructor skips each optional section whose parameter is off or
 * empty, so the pointers to the buttons can stay null and later code has to check them. The stored
 * parameters remain the live state: the click handlers and the busy query read the flag there, and
 * setBusy writes it before it updates the widgets. Subtitle and notice slot are built in every
 * case, so their setters need no such check.
 */
#include "ui/components/update_dialog_shell.h"

#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/spinner.h>

#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using platform::TextStyle;

UpdateDialogShell::UpdateDialogShell(Gtk::Widget& context, UpdateDialogShellParams params)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, platform::spacing::kMedium), params_(std::move(params)) {
  // Surface and text colours below are requested for the dark variant, whatever theme the rest of
  // the application uses.
  const bool dark = true;
  platform::setWidgetCss(*this, "background-color: " + PremiumUiTokens::surfaceFor(dark).css() +
                                    "; border-radius: 20px; color: " + PremiumUiTokens::textPrimary(dark).css() + ";");
  // The card's inner space: margins of one column (a box draws no padding).
  auto* body = column(platform::spacing::kMedium);
  body->set_margin_top(platform::spacing::kExtraLarge);
  body->set_margin_bottom(platform::spacing::kExtraLarge);
  body->set_margin_start(platform::spacing::kExtraLarge);
  body->set_margin_end(platform::spacing::kExtraLarge);
  body->show();
  pack_start(*body, true, true);

  // Header icon: the system-update symbol in a circular badge.
  auto* badge = Gtk::manage(new Gtk::Box());
  badge->set_name(kHeaderIconName);
  badge->set_halign(Gtk::ALIGN_CENTER);
  badge->set_size_request(64, 64);
  // The radius is half of the 64 pixel side, which turns the square box into a circle; change both
  // together.
  platform::setWidgetCss(*badge, "background-color: " + PremiumUiTokens::kBrandBlue.withOpacity(0.22).css() +
                                     "; border-radius: 32px;");
  auto* icon = Gtk::manage(new Gtk::Image());
  icon->set_from_icon_name("software-update-available-symbolic", Gtk::ICON_SIZE_DIALOG);
  icon->set_pixel_size(32);
  icon->get_style_context()->add_class("nelvo-icon");
  badge->pack_start(*icon, true, true);
  badge->show_all();
  body->pack_start(*badge, Gtk::PACK_SHRINK);

  auto* title = label(params_.title, TextStyle::kTitleMedium, kTitleName);
  title->set_justify(Gtk::JUSTIFY_CENTER);
  title->set_halign(Gtk::ALIGN_CENTER);
  body->pack_start(*title, Gtk::PACK_SHRINK);

  // Only presence counts here: a label that is set but empty would still get a pill, so callers
  // leave it unset, as the update dialog does for an empty version.
  if (params_.versionLabel) {
    auto* pill = label(*params_.versionLabel, TextStyle::kBodySmall, kVersionName);
    pill->set_halign(Gtk::ALIGN_CENTER);
    platform::setWidgetCss(*pill, "background-color: " + PremiumUiTokens::surfaceMutedFor(dark).css() +
                                      "; border-radius: 12px; padding: 4px 12px;");
    body->pack_start(*pill, Gtk::PACK_SHRINK);
  }

  subtitle_ = label(params_.subtitle, TextStyle::kBodyMedium, kSubtitleName);
  subtitle_->set_justify(Gtk::JUSTIFY_CENTER);
  subtitle_->set_halign(Gtk::ALIGN_CENTER);
  // Limits the natural width to about 40 characters, so a long subtitle does not ask for a wider
  // card.
  subtitle_->set_max_width_chars(40);
  body->pack_start(*subtitle_, Gtk::PACK_SHRINK);
  // What went wrong with the last action, under the line that tells the state.
  noticeSlot_ = column(0);
  // A show_all on a parent must not reveal the slot while it is empty; setNotice decides its
  // visibility.
  noticeSlot_->set_no_show_all(true);
  body->pack_start(*noticeSlot_, Gtk::PACK_SHRINK);

  if (params_.showImpact) {
    auto* callout = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
    callout->set_name(kImpactName);
    platform::setWidgetCss(*callout, "background-color: " + PremiumUiTokens::surfaceMutedFor(dark).css() +
                                         "; border-radius: 12px;");
    auto* impact = column(platform::spacing::kSmall);
    impact->set_margin_top(platform::spacing::kMedium);
    impact->set_margin_bottom(platform::spacing::kMedium);
    impact->set_margin_start(platform::spacing::kMedium);
    impact->set_margin_end(platform::spacing::kMedium);
    callout->pack_start(*impact, true, true);
    callout->show();
    impact->pack_start(*label(params_.impactHeading, TextStyle::kBodyLarge, "update_impact_heading"),
                       Gtk::PACK_SHRINK);
    impact->pack_start(*impactLine("network-vpn-symbolic", params_.impactVpnLine, "update_impact_vpn"),
                       Gtk::PACK_SHRINK);
    impact->pack_start(*impactLine("view-refresh-symbolic", params_.impactRestartLine, "update_impact_restart"),
                       Gtk::PACK_SHRINK);
    impact->show();
    body->pack_start(*callout, Gtk::PACK_SHRINK);
  }

  // Unlike the version label, a note that is set but empty counts as none, so no blank amber box
  // appears.
  if (params_.mandatoryNote && !params_.mandatoryNote->empty()) {
    auto* note = label(*params_.mandatoryNote, TextStyle::kBodyMedium, kMandatoryNoteName);
    note->set_halign(Gtk::ALIGN_FILL);
    // Near-black on amber reads well in both themes.
    platform::setWidgetCss(*note, "background-color: " + PremiumUiTokens::kAttentionAmber.css() + "; color: " +
                                      PremiumUiTokens::kOnBrandYellow.css() + "; border-radius: 12px; padding: 12px;");
    body->pack_start(*note, Gtk::PACK_SHRINK);
  }

  // The heading belongs to the list: with no entries both are left out.
  if (!params_.changelog.empty()) {
    body->pack_start(*label(params_.changelogHeading, TextStyle::kBodyLarge, kChangelogHeadingName),
                     Gtk::PACK_SHRINK);
    for (const auto& entry : params_.changelog) {
      body->pack_start(*impactLine("object-select-symbolic", entry, kChangelogLineName), Gtk::PACK_SHRINK);
    }
  }

  if (params_.showPrimary) {
    primary_ = Gtk::manage(new Gtk::Button());
    primary_->set_name(kPrimaryName);
    primary_->get_style_context()->add_class(platform::kPrimaryButtonClass);
    // The handler reads the flag and the action at the time of the press, not as they were at
    // construction, so a later setBusy takes effect without reconnecting anything.
    primary_->signal_clicked().connect([this] {
      if (!params_.busy && params_.primaryAction) params_.primaryAction();
    });
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL));
    content->set_halign(Gtk::ALIGN_CENTER);
    primaryLabel_ = Gtk::manage(new Gtk::Label(params_.primaryLabel));
    primaryLabel_->set_line_wrap(true);
    primaryLabel_->set_justify(Gtk::JUSTIFY_CENTER);
    content->pack_start(*primaryLabel_, Gtk::PACK_SHRINK);
    spinner_ = Gtk::manage(new platform::Spinner());
    spinner_->set_name("update_busy");
    // Kept out of show_all for the same reason as the notice slot: only setBusy may bring the
    // spinner up, in place of the label.
    spinner_->set_no_show_all(true);
    content->pack_start(*spinner_, Gtk::PACK_SHRINK);
    primaryLabel_->show();
    content->show();
    primary_->add(*content);
    primary_->show();
    body->pack_start(*primary_, Gtk::PACK_SHRINK);
  }
  if (params_.showSecondary) {
    // The wording is fixed to the catalogue's "later" text; the parameters carry a primary label
    // but none for this button.
    secondary_ = textButton(l10n().later(), kSecondaryName, [this] {
      if (!params_.busy && params_.secondaryAction) params_.secondaryAction();
    });
    secondary_->set_halign(Gtk::ALIGN_CENTER);
    body->pack_start(*secondary_, Gtk::PACK_SHRINK);
  }
  // Has to come after both buttons exist. It applies a card that starts out busy, and also greys
  // out a secondary button that was given no action.
  setBusy(params_.busy);
  Gtk::Box::show();
}

// Builds one icon-and-text row, used for the impact lines and the changelog entries alike. The
// icon is aligned to the top so that it stays beside the first line when the text takes several.
Gtk::Widget* UpdateDialogShell::impactLine(const std::string& iconName, const std::string& text,
                                          const std::string& name) {
  auto* line = row(platform::spacing::kSmall);
  auto* icon = Gtk::manage(new Gtk::Image());
  icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_MENU);
  icon->set_valign(Gtk::ALIGN_START);
  icon->get_style_context()->add_class("nelvo-icon");
  line->pack_start(*icon, Gtk::PACK_SHRINK);
  auto* words = label(text, TextStyle::kBodyMedium, name);
  line->pack_start(*words, true, true);
  line->show_all();
  return line;
}

// The flag is stored even when the card has no buttons, because busy() answers from it. The
// primary button, its label and its spinner are created together, so the one null check covers all
// three.
void UpdateDialogShell::setBusy(bool busy) {
  params_.busy = busy;
  if (primary_) {
    primary_->set_sensitive(!busy);
    primaryLabel_->set_visible(!busy);
    spinner_->set_visible(busy);
    if (busy) spinner_->start();
    else spinner_->stop();
  }
  // Being idle is not enough here: with busy false and no secondary action the result is still
  // false, and the button stays insensitive.
  if (secondary_) secondary_->set_sensitive(!busy && static_cast<bool>(params_.secondaryAction));
}

// The old notice leaves the slot before the new one enters, so the slot holds at most one. Passing
// null empties and hides it. Only the slot's visibility is set here, so the caller hands over a
// widget that is already shown.
void UpdateDialogShell::setNotice(Gtk::Widget* notice) {
  if (notice_) noticeSlot_->remove(*notice_);
  notice_ = notice;
  if (notice_) noticeSlot_->pack_start(*notice_, Gtk::PACK_SHRINK);
  noticeSlot_->set_visible(notice_ != nullptr);
}

void UpdateDialogShell::setSubtitle(const std::string& text) {
  // The stored parameter is kept in step with the label, so both hold the same text.
  params_.subtitle = text;
  subtitle_->set_text(text);
}

}  // namespace nelvo
