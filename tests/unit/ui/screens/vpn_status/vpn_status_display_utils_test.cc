// The status page's tables: a word and a colour for every connection state,
// which states count as setting up, and byte texts from decimal text.
#include "ui/screens/vpn_status/vpn_status_display_utils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "l10n/app_localizations.h"

namespace nelvo {
namespace {

using S = VpnConnectionState;

// Colour and flag are separate rules. A paused connection shares the green of a connected one yet
// counts as setting up, and disconnecting is under way but grey and not counted.
TEST(VpnStatusDisplayUtilsTest, EveryStateHasItsWordColourAndSetUpFlag) {
  const AppLocalizations& en = AppLocalizations::forLocale("en");
  struct Row {
    S state;
    std::string text;
    // Compared as one ARGB number; the leading FF is full opacity.
    std::uint32_t colour;
    bool connecting;
  };
  const std::vector<Row> rows = {
      {S::disconnected, "Disconnected", 0xFF64748Bu, false},
      {S::preparing, "Preparing...", 0xFFE19213u, true},
      {S::waitingConnection, "Waiting for connection...", 0xFFE19213u, true},
      {S::connecting, "Connecting...", 0xFFE19213u, true},
      {S::authenticating, "Authenticating...", 0xFFE19213u, true},
      {S::connected, "Connected", 0xFF22C55Eu, false},
      {S::disconnecting, "Disconnecting...", 0xFF64748Bu, false},
      {S::paused, "Paused", 0xFF22C55Eu, true},
      {S::error, "Error", 0xFFE53935u, false},
      {S::unknown, "Unknown", 0xFF64748Bu, false},
  };
  // The trace names the state in a failure, since all rows run through the same three checks.
  for (const Row& row : rows) {
    SCOPED_TRACE(nameOf(row.state));
    EXPECT_EQ(VpnStatusDisplayUtils::getStateDisplayText(en, row.state), row.text);
    EXPECT_EQ(VpnStatusDisplayUtils::statusColorForState(row.state).argb, row.colour);
    EXPECT_EQ(VpnStatusDisplayUtils::isConnectingState(row.state), row.connecting);
  }
  // Another language gives its own words.
  EXPECT_NE(VpnStatusDisplayUtils::getStateDisplayText(AppLocalizations::forLocale("de"), S::disconnected),
            "Disconnected");
}

TEST(VpnStatusDisplayUtilsTest, ByteTextsStepAtEachBinaryUnitAndLeaveOtherTextsAlone) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "0 B"},
      {"1023", "1023 B"},
      {"1024", "1.0 KB"},
      {"1536", "1.5 KB"},
      {"1048575", "1024.0 KB"},
      {"1048576", "1.0 MB"},
      {"1073741824", "1.0 GB"},
      {"5497558138880", "5120.0 GB"},
      {"abc", "abc"},
      {"", ""},
      {"12abc", "12abc"},
      {"1.5", "1.5"},
      {"99999999999999999999999", "99999999999999999999999"},
  };
  // A German number locale must not turn the point into a comma.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // An own copy of the name, as the pointer from setlocale need not survive the next call to it.
  const std::string restore = previous ? previous : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // A mismatch does not leave the loop, so the old locale is put back in either case.
  for (const auto& [input, shown] : cases) EXPECT_EQ(VpnStatusDisplayUtils::formatBytes(input), shown) << input;
  std::setlocale(LC_NUMERIC, restore.c_str());
}

}  // namespace
}  // namespace nelvo
