#pragma once
// The coloured status pill of a support ticket and the rule that picks its
// text, colour and icon from the status the service sent.
#include <gtkmm/box.h>

#include <string>

#include "platform/ui/color.h"

namespace nelvo {

class AppLocalizations;

struct SupportTicketStatusStyle {
  platform::Color color;
  std::string icon;  // a KitIcon name
  std::string label;

  static constexpr platform::Color kBlue{0xFF4D8FFFu};
  static constexpr platform::Color kSlate{0xFF64748Bu};

  // The style of `status` (normalised first); an unknown status shows its own
  // words in title case, an empty one the open text.
  static SupportTicketStatusStyle forStatus(const std::string& status, const AppLocalizations& l10n);
  // Words split at runs of white space, each with its first character in
  // upper case and the rest in lower case, joined by single blanks.
  static std::string titleCase(const std::string& text);

  bool operator==(const SupportTicketStatusStyle&) const = default;
};

class SupportTicketStatusBadge : public Gtk::Box {
 public:
  static constexpr const char* kName = "support_ticket_status_badge";
  static constexpr const char* kLabelName = "support_ticket_status_label";
  SupportTicketStatusBadge(const std::string& status, const AppLocalizations& l10n);

  const SupportTicketStatusStyle& style() const { return style_; }

 private:
  SupportTicketStatusStyle style_;
};

}  // namespace nelvo
