/*
 * Checks the two texts a ticket row derives from its summary: the badge status and the time label.
 * Being closed decides first for both; after that a last message from staff, or a status that
 * means waiting, selects the awaiting badge. The label is formatted in a given language and time
 * zone, which the tests pass in so the results do not depend on the machine.
 */
#include "ui/widgets/support_ticket_list_tile.h"

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"

namespace nelvo {

namespace {

// An omitted time or sender leaves that field of the summary untouched, which lets the cases reach
// the fallbacks for missing data.
SupportTicketSummary ticket(std::string status, bool closed, std::optional<std::string> updated,
                            std::optional<std::string> closedAt, std::optional<bool> lastFromStaff = std::nullopt) {
  SupportTicketSummary t;
  t.status = std::move(status);
  t.isClosed = closed;
  if (updated) t.updatedAt = WallTimes::parseIso8601(*updated);
  if (closedAt) t.closedAt = WallTimes::parseIso8601(*closedAt);
  if (lastFromStaff) t.lastMessage = SupportTicketLastMessage{1, "body", *lastFromStaff};
  return t;
}

TEST(SupportTicketListTileTest, BadgeStatusAndMetaLabel) {
  const AppLocalizations& en = AppLocalizations::forLocale("en");
  struct Case {
    SupportTicketSummary ticket;
    const char* badge;
    // No value means no label at all: an open ticket without an update time has nothing to show,
    // whereas a closed one still has its word.
    std::optional<std::string> meta;
  };
  const std::vector<Case> cases{
      // An open ticket: its own status and its update time.
      {ticket("processing", false, "2030-02-03T14:05:00Z", std::nullopt), "processing", "3 feb, 14:05"},
      // Staff spoke last: awaiting, whatever the status says.
      {ticket("open", false, "2030-02-03T14:05:00Z", std::nullopt, true), "awaiting_response", "3 feb, 14:05"},
      {ticket("waiting-for-user", false, std::nullopt, std::nullopt), "awaiting_response", std::nullopt},
      // Closed: the closing time, else the update time, else the word alone.
      {ticket("open", true, "2030-02-03T14:05:00Z", "2030-12-24T08:30:00Z", true), "closed", "Closed 24 dec, 08:30"},
      {ticket("resolved", true, "2030-02-03T14:05:00Z", std::nullopt), "closed", "Closed 3 feb, 14:05"},
      {ticket("closed", true, std::nullopt, std::nullopt), "closed", "Closed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SupportTicketListTile::badgeStatus(c.ticket), c.badge) << c.ticket.status;
    EXPECT_EQ(SupportTicketListTile::metaLabel(c.ticket, en, "UTC"), c.meta) << c.ticket.status;
  }
}

TEST(SupportTicketListTileTest, TimesFollowTheLanguageAndZoneInLowerCase) {
  // Chosen close to midnight: 23:05 UTC is 00:05 on the next day in Berlin's winter time, so the
  // zone has to be applied before the day is taken, not just to the hour.
  auto t = ticket("open", false, "2030-02-03T23:05:00Z", std::nullopt);
  struct Case {
    const char* language;
    const char* zone;
    const char* meta;
  };
  for (const Case& c : std::vector<Case>{
           {"en", "UTC", "3 feb, 23:05"},
           {"en", "Europe/Berlin", "4 feb, 00:05"},
           {"de", "UTC", "3 feb., 23:05"},
           {"ar", "UTC", "٣ فبراير, ٢٣:٠٥"},
       })
    EXPECT_EQ(SupportTicketListTile::metaLabel(t, AppLocalizations::forLocale(c.language), c.zone), c.meta)
        << c.language << " " << c.zone;
}

}  // namespace

}  // namespace nelvo
