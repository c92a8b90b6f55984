#pragma once
// One message of a ticket's thread: the author above, the bubble, the time
// below. Staff messages stand at the left, the user's at the right in green,
// in both text directions; an entry is never wider than 82 % of the window.
#include <gtkmm/box.h>

#include <string>

#include "core/models/support_models.h"

namespace nelvo {

class SupportTicketMessageBubble : public Gtk::Box {
 public:
  static constexpr const char* kName = "support_ticket_message";
  static constexpr const char* kEntryName = "support_ticket_message_entry";
  static constexpr const char* kAuthorName = "support_ticket_message_author";
  static constexpr const char* kBubbleName = "support_ticket_message_bubble";
  static constexpr const char* kBodyName = "support_ticket_message_body";
  static constexpr const char* kTimeName = "support_ticket_message_time";
  static constexpr double kMaxWidthFraction = 0.82;

  SupportTicketMessageBubble(const SupportTicketMessage& message, const std::string& authorLabel);
};

}  // namespace nelvo
