/*
 * Turns a ticket's status word into a colour, an icon and a text, and draws them as a pill.
 * forStatus compares the normalised word with groups of known words and falls back to titleCase
 * for the rest. The badge computes its style once, on construction, and takes icon, text and
 * colours from it, so a new status needs a new badge.
 */
#include "ui/widgets/support_ticket_status_badge.h"

#include <glibmm/ustring.h>
#include <gtkmm/label.h>

#include "core/models/support_models.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "platform/ui/css.h"
#include "l10n/app_localizations.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

namespace {

// Compares exactly, case included, so it is meant for a word that has already been normalised.
bool isWordOneOf(const std::string& value, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (value == w) return true;
  return false;
}

}  // namespace

// Works on characters, not bytes, so an accented first letter is raised correctly. "waiting  FOR
// parts" becomes "Waiting For Parts".
std::string SupportTicketStatusStyle::titleCase(const std::string& text) {
  const Glib::ustring all(text);
  std::string out;
  Glib::ustring word;
  auto flush = [&] {
    // Skipping empty words is what drops leading blanks and folds a run of them into one.
    if (word.empty()) return;
    if (!out.empty()) out += ' ';
    out += word.substr(0, 1).uppercase() + word.substr(1).lowercase();
    word.clear();
  };
  for (gunichar c : all) {
    if (g_unichar_isspace(c))
      flush();
    else
      word += c;
  }
  // The loop emits a word only on reaching white space, so the last one is still pending here.
  flush();
  return out;
}

SupportTicketStatusStyle SupportTicketStatusStyle::forStatus(const std::string& status, const AppLocalizations& l) {
  const std::string s = SupportTicketStatusHelper::normalize(status);
  if (SupportTicketStatusHelper::isAwaitingWord(s)) return {kBlue, "info", l.supportStatusAwaitingResponse()};
  if (isWordOneOf(s, {"processing", "in_progress", "pending"}))
    return {Tokens::kAttentionAmber, "autorenew", l.supportStatusProcessing()};
  if (s == "closed") return {kSlate, "lock", l.supportStatusClosed()};
  if (isWordOneOf(s, {"resolved", "done"})) return {Tokens::kSuccessGreen, "check_circle", l.supportStatusResolved()};
  if (isWordOneOf(s, {"open", "new"})) return {kBlue, "chat_unread", l.supportStatusOpen()};
  // The service's one other usual word reads in the user's language; any
  // other word is shown as the service wrote it.
  if (isWordOneOf(s, {"on hold", "on_hold", "onhold"})) return {kBlue, "info", l.supportStatusOnHold()};
  // Starts again from the status as received, since the normalised form serves only for matching.
  // An empty status gets the open text but keeps this branch's "info" icon, not the "chat_unread"
  // of a real open status.
  const std::string own = text::trim(status);
  return {kBlue, "info", titleCase(own.empty() ? l.supportStatusOpen() : own)};
}

SupportTicketStatusBadge::SupportTicketStatusBadge(const std::string& status, const AppLocalizations& l10n)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 5), style_(SupportTicketStatusStyle::forStatus(status, l10n)) {
  set_name(kName);
  set_valign(Gtk::ALIGN_START);
  // Only a default: the list tile sets the alignment to the start after creating its badge.
  set_halign(Gtk::ALIGN_END);
  const BoxDecoration pill{style_.color.withOpacity(0.14), style_.color.withOpacity(0.55), 1, std::nullopt, true};
  platform::setWidgetCss(*this, pill.css() + " padding: 3px 9px;");
  auto* icon = Gtk::manage(new KitIcon(style_.icon, style_.color, 13));
  icon->set_valign(Gtk::ALIGN_CENTER);
  pack_start(*icon, Gtk::PACK_SHRINK);
  auto* text = Gtk::manage(new Gtk::Label());
  text->set_text(style_.label);
  text->set_name(kLabelName);
  Tokens::applyTextStyle(*text, kitTextStyle(12, 600, style_.color));
  pack_start(*text, Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace nelvo
