/*
 * Lays out one support ticket as a tappable row and works out the texts it shows. badgeStatus and
 * metaLabel are static and derive their values from the ticket alone, so the rules can be used
 * without a widget; the constructor calls both and builds the labels around them. Ticket number,
 * preview and time line are left out when they have no text, whereas the subject falls back to a
 * general one. The ticket is read only during construction, so a changed ticket needs a new tile.
 */
#include "ui/widgets/support_ticket_list_tile.h"

#include <gtkmm/label.h>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/text_utils.h"
#include "l10n/app_localizations.h"
#include "l10n/l10n_date_format.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/support_ticket_status_badge.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

namespace {

std::string ticketTime(WallTime time, const AppLocalizations& l, std::string_view timeZone) {
  return L10nDateFormat::ticketTime(WallTimes::toEpochMs(time), l.localeName(), timeZone);
}

}  // namespace

std::string SupportTicketListTile::badgeStatus(const SupportTicketSummary& ticket) {
  // Closed is tested first, so a closed ticket that also awaits the user still reads as closed.
  if (ticket.isClosed) return "closed";
  if (ticket.isAwaitingUserResponse()) return "awaiting_response";
  return ticket.status;
}

std::optional<std::string> SupportTicketListTile::metaLabel(const SupportTicketSummary& ticket,
                                                            const AppLocalizations& l, std::string_view timeZone) {
  if (!ticket.isClosed) {
    // An open ticket without an update time has nothing to say, and the constructor then adds no
    // line for it.
    if (!ticket.updatedAt) return std::nullopt;
    return ticketTime(*ticket.updatedAt, l, timeZone);
  }
  // A closed ticket with no closing time borrows the update time; only when both are missing does
  // the bare closed word stand alone.
  auto when = ticket.closedAt ? ticket.closedAt : ticket.updatedAt;
  if (!when) return l.supportStatusClosed();
  return l.supportTicketClosedAt(ticketTime(*when, l, timeZone));
}

SupportTicketListTile::SupportTicketListTile(const SupportTicketSummary& ticket, const AppLocalizations& l,
                                             std::function<void()> onTap)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
  set_name(kName);
  const bool dark = Tokens::isDark(*this);

  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
  auto* badge = Gtk::manage(new SettingsIconBadge({.icon = "support_agent", .iconColor = Tokens::kSuccessGreen}));
  badge->set_valign(Gtk::ALIGN_START);
  line->pack_start(*badge, Gtk::PACK_SHRINK);

  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  // Trimmed before the test below, so a subject of blanks alone also gets the general text.
  const std::string subject = text::trim(ticket.subject);
  auto* subjectLabel =
      kitTextLabel(subject.empty() ? l.supportTicket() : subject, kitTextStyle(15, 600, Tokens::textPrimary(dark)),
                   kSubjectName);
  // A small request: the subject takes the row's width and wraps there, and
  // the row never asks the fixed window for more width. The status pill sits
  // on the row below, so a long pill (German, Arabic) leaves the subject its
  // room instead of squeezing it into a narrow column.
  subjectLabel->set_max_width_chars(6);
  subjectLabel->set_hexpand(true);
  texts->pack_start(*subjectLabel, Gtk::PACK_SHRINK);

  auto* status = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
  auto* pill = Gtk::manage(new SupportTicketStatusBadge(badgeStatus(ticket), l));
  pill->set_halign(Gtk::ALIGN_START);
  pill->set_valign(Gtk::ALIGN_CENTER);
  status->pack_start(*pill, Gtk::PACK_SHRINK);
  const std::string number = text::trim(ticket.ticketNumber);
  // With no number the pill stands alone in its row, without an empty label beside it.
  if (!number.empty()) {
    auto* numberLabel = kitTextLabel(number, kitTextStyle(12, 500, Tokens::textTertiary(dark)), kNumberName);
    numberLabel->set_max_width_chars(16);
    numberLabel->set_valign(Gtk::ALIGN_CENTER);
    status->pack_start(*numberLabel, Gtk::PACK_SHRINK);
  }
  texts->pack_start(*status, Gtk::PACK_SHRINK);
  // A ticket without a last message gives an empty preview. The loop swaps breaks one for one, so
  // "Hi\r\nthere" ends up with two blanks; going byte by byte is fine in UTF-8, where these values
  // never occur inside a longer character.
  std::string preview = ticket.lastMessage ? text::trim(ticket.lastMessage->body) : "";
  // One paragraph: the line limit counts per paragraph, so a body of many
  // lines would otherwise show two lines of each.
  for (char& c : preview)
    if (c == '\n' || c == '\r') c = ' ';
  if (!preview.empty()) {
    auto* previewLabel = kitTextLabel(preview, kitTextStyle(13, 400, Tokens::textSecondary(dark)), kPreviewName);
    previewLabel->set_max_width_chars(16);
    // GTK applies the line limit only to a label that both wraps and ellipsizes, so this needs the
    // ellipsize setting that follows.
    previewLabel->set_lines(2);
    previewLabel->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*previewLabel, Gtk::PACK_SHRINK);
  }
  // No time zone is passed, so the time is shown in the local one.
  if (auto meta = metaLabel(ticket, l)) {
    auto* metaText = kitTextLabel(*meta, kitTextStyle(12, 400, Tokens::textTertiary(dark)), kMetaName);
    metaText->set_max_width_chars(16);
    texts->pack_start(*metaText, Gtk::PACK_SHRINK);
  }
  texts->set_hexpand(true);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  auto* chevron = Gtk::manage(new KitIcon("chevron_right", Tokens::textTertiary(dark), 20));
  chevron->set_valign(Gtk::ALIGN_CENTER);
  line->pack_start(*chevron, Gtk::PACK_SHRINK);

  line->set_margin_top(14);
  line->set_margin_bottom(14);
  line->set_margin_start(16);
  line->set_margin_end(16);
  // The whole row, margins and chevron included, becomes the child of one click target; the
  // chevron has no handler of its own.
  auto* tap = Gtk::manage(new ClickableWidget(line, std::move(onTap)));
  tap->set_name(kTapName);
  pack_start(*Gtk::manage(new SettingsPanel(tap)), Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace nelvo
