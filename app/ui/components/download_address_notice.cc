/*
 * Builds a notice that stacks a centred line of text over a row with a selectable address and a
 * copy button. Pressing the button puts the stored address, not the label's text, on the clipboard
 * and changes the button's caption. Captions come from the catalogue handed in, or from the
 * screen's own look-up when none was given.
 */
#include "ui/components/download_address_notice.h"

#include <gtkmm/button.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/label.h>

#include "core/themes/premium_ui_tokens.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"

namespace nelvo {

using platform::TextStyle;

DownloadAddressNotice::DownloadAddressNotice(Gtk::Widget& context, const std::string& line, std::string address,
                                             const AppLocalizations* catalogue)
    : Screen(kName, &context, Gtk::ORIENTATION_VERTICAL, platform::spacing::kSmall),
      address_(std::move(address)),
      catalogue_(catalogue) {
  auto* words = label(line, TextStyle::kBodyMedium, kLineName);
  // With markup off, characters such as & and < show as they are instead of being parsed by Pango.
  words->set_use_markup(false);
  words->set_justify(Gtk::JUSTIFY_CENTER);
  words->set_xalign(0.5);
  pack_start(*words, Gtk::PACK_SHRINK);

  auto* field = row(platform::spacing::kSmall);
  auto* shown = label(address_, TextStyle::kBodyMedium, kAddressName);
  shown->set_use_markup(false);
  shown->set_selectable(true);
  shown->set_line_wrap_mode(Pango::WRAP_CHAR);
  // A hyphen at a wrap would read as part of the address.
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  gtk_label_set_attributes(shown->gobj(), attributes);
  // The label holds its own reference and the list owns the inserted attribute, so only the local
  // reference is dropped.
  pango_attr_list_unref(attributes);
  // An address reads left to right in every language.
  shown->set_direction(Gtk::TEXT_DIR_LTR);
  shown->set_xalign(0);
  shown->set_can_focus(true);
  platform::setWidgetCss(*shown, "background-color: " + PremiumUiTokens::surfaceMutedFor(true).css() +
                                     "; border-radius: 10px; padding: 8px 10px;");
  field->pack_start(*shown, true, true);
  copy_ = textButton(texts().copyAddress(), kCopyName, [this] { copy(); });
  copy_->set_valign(Gtk::ALIGN_CENTER);
  field->pack_start(*copy_, Gtk::PACK_SHRINK);
  field->show();
  pack_start(*field, Gtk::PACK_SHRINK);
  Gtk::Box::show();
}

// Read again at each copy, so a catalogue passed in must outlive the notice.
const AppLocalizations& DownloadAddressNotice::texts() { return catalogue_ ? *catalogue_ : l10n(); }

void DownloadAddressNotice::copy() {
  Gtk::Clipboard::get()->set_text(address_);
  copied_ = true;
  // Nothing here restores the first caption; a further press just copies again.
  copy_->set_label(texts().addressCopied());
}

}  // namespace nelvo
