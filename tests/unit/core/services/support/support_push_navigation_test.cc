// Which ticket a link names.
#include "core/services/support/support_push_navigation.h"

#include <gtest/gtest.h>

namespace nelvo {
namespace {

// The ticket is taken from the path part after support_ticket, or from ticket_id on
// support_tickets. Percent escapes are decoded before the value is judged, so %2e%2e is refused
// just as ".." is, and %0A is refused as a line break. Blank values and one of 129 characters are
// refused as well.
TEST(SupportPushNavigationLinkTest, TicketNumbersFromLinks) {
  struct Case {
    std::string link;
    // Empty when the link names no usable ticket, which covers links to other screens too.
    std::optional<std::string> number;
  } cases[] = {
      {"nelvo://support_ticket/T-1042", "T-1042"},
      {"  NELVO://Support_Ticket/Ab%20C/extra ", "Ab C"},  // host form keeps its own case
      {"https://nelvovpn.com/Support_Ticket/AbC", "abc"},     // web path, lower-cased
      {"support_ticket/T-77", "T-77"},                        // no scheme
      {"nelvo://support_tickets?ticket_id=%20T-9%20", "T-9"},
      {"https://nelvovpn.com/support_tickets?ticket_id=T-9&x=1", "T-9"},
      {"nelvo://support_tickets?ticket_id=%20%20", std::nullopt},  // blank
      {"nelvo://support_tickets", std::nullopt},
      {"nelvo://support_ticket/..", std::nullopt},
      {"nelvo://support_ticket/%2e%2e", std::nullopt},
      {"nelvo://support_ticket/%2E", std::nullopt},
      {"https://nelvovpn.com/support_ticket/", std::nullopt},  // empty second part
      {"nelvo://support_ticket/a%0Ab", std::nullopt},
      {"nelvo://support_ticket/" + std::string(129, 'x'), std::nullopt},
      {"nelvo://support_ticket", std::nullopt},
      {"nelvo://settings", std::nullopt},
      {"nelvo://notifications/support_ticket", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  // The link is printed on failure, since the rows carry no name.
  for (const auto& c : cases) EXPECT_EQ(SupportPushNavigation::ticketNumberFromDeepLink(c.link), c.number) << c.link;
}

}  // namespace
}  // namespace nelvo
