#pragma once
// One ticket of the support ticket list: subject and status pill, ticket
// number, a two-line preview of the last message and the time it changed;
// a tap anywhere on it runs the tap action.
#include <gtkmm/box.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/support_models.h"

namespace nelvo {

class AppLocalizations;

class SupportTicketListTile : public Gtk::Box {
 public:
  static constexpr const char* kName = "support_ticket_list_tile";
  static constexpr const char* kTapName = "support_ticket_tile_tap";
  static constexpr const char* kSubjectName = "support_ticket_subject";
  static constexpr const char* kNumberName = "support_ticket_number";
  static constexpr const char* kPreviewName = "support_ticket_preview";
  static constexpr const char* kMetaName = "support_ticket_meta";

  SupportTicketListTile(const SupportTicketSummary& ticket, const AppLocalizations& l10n, std::function<void()> onTap);

  // The status the pill shows: "closed" for a closed ticket, else
  // "awaiting_response" when the ticket waits for the user, else its own.
  static std::string badgeStatus(const SupportTicketSummary& ticket);
  // The line under the preview: an open ticket's update time; a closed one's
  // closing (else update) time after the closed word, or the word alone.
  // `timeZone` empty means the local zone.
  static std::optional<std::string> metaLabel(const SupportTicketSummary& ticket, const AppLocalizations& l10n,
                                              std::string_view timeZone = {});
};

}  // namespace nelvo
