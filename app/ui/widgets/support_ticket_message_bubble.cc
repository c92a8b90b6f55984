#include "ui/widgets/support_ticket_message_bubble.h"

#include <gtkmm/label.h>

#include <algorithm>
#include <vector>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/l10n_x.h"
#include "l10n/app_localizations.h"
#include "l10n/l10n_date_format.h"
#include "platform/ui/css.h"
#include "ui/components/premium_settings_kit.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

namespace {

// A column that asks for at most a share of its window's width; its wrapping
// labels then take the lines they need.
class WidthCappedColumn : public Gtk::Box {
 public:
  WidthCappedColumn(double fraction) : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4), fraction_(fraction) {}

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override {
    Gtk::Box::get_preferred_width_vfunc(minimum, natural);
    const int cap = static_cast<int>(windowWidth() * fraction_);
    natural = std::min(natural, cap);
    minimum = std::min(minimum, natural);
  }

 private:
  int windowWidth() const {
    auto* top = const_cast<WidthCappedColumn*>(this)->get_toplevel();
    const int width = top && top->get_is_toplevel() ? top->get_allocated_width() : 0;
    return width > 1 ? width : 420;
  }
  double fraction_;
};

// The body keeps its natural line length up to the cap instead of the
// kit's modest request, so short messages stay on one line.
Gtk::Label* wrappingText(const std::string& text, const TextAppearance& style, const char* name) {
  auto* label = kitTextLabel(text, style, name);
  label->set_max_width_chars(-1);
  label->set_halign(Gtk::ALIGN_START);
  return label;
}

}  // namespace

SupportTicketMessageBubble::SupportTicketMessageBubble(const SupportTicketMessage& message,
                                                       const std::string& authorLabel)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0) {
  set_name(kName);
  const bool dark = Tokens::isDark(*this);
  const bool mine = !message.isStaff;

  auto* entry = Gtk::manage(new WidthCappedColumn(kMaxWidthFraction));
  entry->set_name(kEntryName);
  entry->set_hexpand(true);

  std::vector<Gtk::Widget*> sided{entry};
  auto* author = wrappingText(authorLabel, kitTextStyle(12, 500, Tokens::textTertiary(dark)), kAuthorName);
  entry->pack_start(*author, Gtk::PACK_SHRINK);
  sided.push_back(author);

  auto* bubble = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  bubble->set_name(kBubbleName);
  sided.push_back(bubble);
  const BoxDecoration look =
      mine ? BoxDecoration{Tokens::kSuccessGreen.withOpacity(0.18), Tokens::kSuccessGreen.withOpacity(0.7), 1, 16.0}
           : Tokens::settingsPanelDecoration(dark, 16);
  platform::setWidgetCss(*bubble, look.css() + " padding: 10px 14px;");
  auto* body = wrappingText(message.body, kitTextStyle(14, 400, Tokens::textPrimary(dark)), kBodyName);
  bubble->pack_start(*body, Gtk::PACK_SHRINK);
  entry->pack_start(*bubble, Gtk::PACK_SHRINK);

  if (message.createdAt) {
    auto* time = wrappingText("", kitTextStyle(11, 400, Tokens::textTertiary(dark)), kTimeName);
    entry->pack_start(*time, Gtk::PACK_SHRINK);
    // The month name follows the catalogue above the thread, found once the
    // bubble is placed (English until then).
    const std::int64_t epochMs = WallTimes::toEpochMs(*message.createdAt);
    auto update = [time, epochMs] {
      const AppLocalizations* l = L10nX::maybeL10n(*time);
      time->set_text(L10nDateFormat::ticketTime(epochMs, l ? l->localeName() : std::string_view("en")));
    };
    update();
    time->signal_hierarchy_changed().connect([update](Gtk::Widget*) { update(); });
    sided.push_back(time);
  }
  pack_start(*entry, Gtk::PACK_EXPAND_WIDGET);
  // Staff on the side the text starts from, the user on the other: left
  // and right in English, mirrored under right-to-left text as a chat
  // reads there (GTK swaps start and end, and a label's alignment, itself).
  for (auto* w : sided) {
    w->set_halign(mine ? Gtk::ALIGN_END : Gtk::ALIGN_START);
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) label->set_xalign(mine ? 1 : 0);
  }
  show_all();
}

}  // namespace nelvo
