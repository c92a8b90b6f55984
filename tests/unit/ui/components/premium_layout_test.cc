/*
 * Checks the rules that turn a server's raw fields and the theme's colours into what the interface
 * shows: a signal level from 1 to 4, an address line, a section label, a wordmark shadow and a
 * metric split into number and unit. The rules are mostly checked with tables, whose trace or
 * message names the failing row. The level tests build on each other: percentages alone, then
 * status words alone, then a whole server for which both rules and the connection counts are tried
 * in turn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "core/models/vpn_server.h"
#include "ui/components/premium_layout.h"

namespace nelvo {

namespace {

using Text = std::optional<std::string>;

// The level falls as the load rises, and a limit belongs to the better level: 25 still gives 4 and
// 25.01 gives 3, 75 gives 2 and 75.5 gives 1. Numbers out of range are clamped to 0 and 100 first,
// so 150 counts as 100 and gives 1.
TEST(PremiumLayoutTest, LoadPercentagesGiveTheirLevelsAndNoNumberGivesNone) {
  const struct {
    Text text;
    std::optional<double> parsed;
    std::optional<int> level;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {" 30% ", 30, 3},
      {"30 %", 30, 3},
      {"%%", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"abc", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},
      {"NaN", std::nullopt, std::nullopt},
      {"inf", std::nullopt, std::nullopt},
      {"-inf", std::nullopt, std::nullopt},
      {"150", 100, 1},
      {"-5", 0, 4},
      {"0", 0, 4},
      {"25", 25, 4},
      {"25.01", 25.01, 3},
      {"50", 50, 3},
      {"75", 75, 2},
      {"75.5", 75.5, 1},
      {"+40", 40, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    // The whole text must be one finite number once spaces and the percent sign are gone. "12abc"
    // is refused instead of being read as 12, and "inf" is not clamped to 100.
    EXPECT_EQ(PremiumLayout::parseLoadPercentage(c.text), c.parsed);
    EXPECT_EQ(PremiumLayout::signalLevelFromLoadPercentage(c.text), c.level);
  }
}

// Words match as a whole, whatever their case or outer spaces. "very low" therefore gives no level
// although it contains "low".
TEST(PremiumLayoutTest, LoadStatusWordsGiveTheirLevels) {
  const struct {
    Text text;
    std::optional<int> level;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},   {"   ", std::nullopt},  {"low", 4},      {"IDLE", 4},
      {"Excellent", 4},             {" good ", 4},        {"medium", 3},          {"Moderate", 3}, {"normal", 3},
      {"ok", 3},                    {" Busy ", 2},        {"high", 2},            {"elevated", 2}, {"critical", 1},
      {"full", 1},                  {"overloaded", 1},    {"SATURATED", 1},       {"great", std::nullopt},
      {"very low", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(PremiumLayout::signalLevelFromLoadStatus(c.text), c.level);
  }
}

// The order is percentage, status word, connection counts and then the default 3. In the first row
// 80 percent gives 1, although "low" alone would give 4.
TEST(PremiumLayoutTest, AServerTakesTheFirstRuleThatYieldsALevel) {
  struct Case {
    const char* label;
    Text percentage;
    Text status;
    // The counts are turned into a percentage and use the same limits: 10 of 40 is 25 percent and
    // gives 4, 30 of 40 is 75 percent and gives 2. A missing or zero maximum allows no division,
    // so the default applies.
    std::optional<std::int64_t> current, maximum;
    int level;
  };
  const Case cases[] = {
      {"percentage first", "80", "low", 1, 100, 1},
      {"unparsable percentage falls to the status", "abc", " Busy ", std::nullopt, std::nullopt, 2},
      {"unknown word falls to the counts", std::nullopt, "great", 10, 40, 4},
      {"counts 30 of 40", std::nullopt, std::nullopt, 30, 40, 2},
      {"maximum 0 gives the default", std::nullopt, std::nullopt, 5, 0, 3},
      {"only current", std::nullopt, std::nullopt, 5, std::nullopt, 3},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    VpnServer server;
    server.loadPercentage = c.percentage;
    server.loadStatus = c.status;
    server.currentConnections = c.current;
    server.maxConnections = c.maximum;
    EXPECT_EQ(PremiumLayout::signalLevelFromServer(server), c.level);
  }
}

// A field of only spaces counts as missing. The "IP: " prefix stays even when the host name or the
// dash follows it.
TEST(PremiumLayoutTest, TheIpLineFallsBackToTheHostNameThenADash) {
  const struct {
    Text ip, host;
    std::string line;
  } cases[] = {
      {" 10.0.0.1 ", "h.example", "IP: 10.0.0.1"},
      {"", " h.example ", "IP: h.example"},
      {std::nullopt, "h.example", "IP: h.example"},
      {"  ", "", "IP: \u2014"},
      {std::nullopt, std::nullopt, "IP: \u2014"},
  };
  for (const auto& c : cases) {
    VpnServer server;
    server.ipAddress = c.ip;
    server.hostname = c.host;
    EXPECT_EQ(PremiumLayout::serverIpLine(server), c.line);
  }
}

TEST(PremiumLayoutTest, SectionLabelsAddTheTrailingTextOnlyWhenThereIsOne) {
  // Without trailing text the bullet must go as well, not just the text after it.
  EXPECT_EQ(PremiumLayout::sectionLabelText("Servers", ""), "Servers");
  EXPECT_EQ(PremiumLayout::sectionLabelText("Servers", "12"), "Servers \u2022 12");
}

// On a light theme the rows bracket the limit from both sides: a luminance of about 0.51 gets no
// shadow and about 0.61 gets one. A change of the limit within that gap would go unnoticed here.
TEST(PremiumLayoutTest, TheWordmarkTextIsShadowedOnADarkThemeOrWhenItsColourIsLight) {
  const struct {
    bool dark;
    std::uint32_t color;
    bool shadow;
  } cases[] = {
      {true, 0xFF0A0A0A, true},   // a dark theme always
      {false, 0xFFFFFFFF, true},  // white: luminance 1
      {false, 0xFFF7C80A, true},  // brand yellow: about 0.61
      {false, 0xFFBDBDBD, false}, // light grey: about 0.51
      {false, 0xFF005CE5, false}, // brand blue
      {false, 0xFF0A0A0A, false},
  };
  for (const auto& c : cases) {
    const platform::Color color(c.color);
    EXPECT_EQ(PremiumLayout::wordmarkHasShadow(c.dark, color), c.shadow)
        << std::hex << c.color << " luminance " << PremiumLayout::relativeLuminance(color);
  }
  // White and black fix the ends of the scale, so the weights of the three channels must add up to
  // 1.
  EXPECT_DOUBLE_EQ(PremiumLayout::relativeLuminance(platform::kWhite), 1.0);
  EXPECT_DOUBLE_EQ(PremiumLayout::relativeLuminance(platform::kBlack), 0.0);
}

// The text is split only if it starts with a number, which may hold commas or begin with a point;
// the space before the unit is optional. Otherwise all of it stays in the number part and the unit
// is empty, as for "-3 B".
TEST(PremiumLayoutTest, MetricValuesSplitIntoNumberAndUnit) {
  const struct {
    std::string value;
    PremiumCards::Metric metric;
  } cases[] = {
      {"12.5 MB", {"12.5", "MB"}}, {" 0 B ", {"0", "B"}},     {"1,024KB", {"1,024", "KB"}}, {"42", {"42", ""}},
      {"MB 12", {"MB 12", ""}},    {"", {"", ""}},            {"-3 B", {"-3 B", ""}},      {".5 GB", {".5", "GB"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PremiumCards::splitMetric(c.value), c.metric) << c.value;
}

}  // namespace

}  // namespace nelvo
