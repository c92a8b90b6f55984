// The name the logs page's save dialog suggests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/screens/logs_screen.h"

namespace nelvo {
namespace {

// Spaces in the tab name become hyphens, and the lower-casing reaches beyond ASCII, as the last
// row shows with a two-byte letter.
TEST(LogsScreenNameTest, SuggestedNamesAreTheTabNameInLowerCaseAndTheLocalTime) {
  struct Case {
    std::string tab;
    // Milliseconds since the epoch in UTC. The part below a second is cut off and not rounded: a
    // value ending in 309999 still gives second 09, like the one ending in 309000.
    std::int64_t wallMs;
    std::string zone;
    std::string name;
  };
  // 2 March 2025, 14:05:09 on the wall clock of each zone.
  const std::vector<Case> cases = {
      {"App", 1740924309000, "UTC", "app-log-20250302_140509.txt"},
      {"OpenVPN", 1740924309000, "UTC", "openvpn-log-20250302_140509.txt"},
      {"App", 1740920709000, "Europe/Berlin", "app-log-20250302_140509.txt"},
      {"OpenVPN", 1740942309000, "America/New_York", "openvpn-log-20250302_140509.txt"},
      {"Open VPN Tab", 1740924309999, "UTC", "open-vpn-tab-log-20250302_140509.txt"},
      {"\xC3\x84pp", 1740924309000, "UTC", "\xC3\xA4pp-log-20250302_140509.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogsScreen::suggestedFileName(c.tab, c.wallMs, c.zone), c.name) << c.tab << " " << c.zone;
}

}  // namespace
}  // namespace nelvo
