/*
 * Checks which actions the sheet offers when a profile is in use on another device, and how it
 * names profiles. planFor turns the context into a list of profiles to switch to plus two
 * switches, for disconnecting the other session and for creating a profile.
 */
#include "ui/widgets/profile_connected_elsewhere_sheet.h"

#include <gtest/gtest.h>

namespace nelvo {
using Sheet = ProfileConnectedElsewhereSheet;

namespace {

// Reduces profiles to their ids in list order, so the comparison below also catches reordering.
std::vector<std::int64_t> profileIds(const std::vector<TakeoverProfile>& profiles) {
  std::vector<std::int64_t> out;
  for (const auto& p : profiles) out.push_back(p.id);
  return out;
}

TEST(ProfileConnectedElsewhereSheetTest, ButtonPlanForEachContext) {
  const std::vector<TakeoverProfile> profiles{{1, "Home", "u1", true}, {2, "Work", "u2", false}, {3, "", "u3", false}};
  // Disconnecting needs both a profile id and a non-zero session count. Creating needs the slots
  // switch on and is refused when both counts are known and used up, as with 3 of 3; an unknown
  // count does not block it.
  struct Case {
    const char* what;
    ProfileTakeoverContext context;
    std::vector<std::int64_t> switchTo;
    bool disconnect;
    bool create;
  };
  const std::vector<Case> cases{
      {"no profile id", {std::nullopt, 2, profiles, false, std::nullopt, std::nullopt}, {1, 2, 3}, false, false},
      {"own profile listed", {2, 1, profiles, false, std::nullopt, std::nullopt}, {1, 3}, true, false},
      {"zero sessions", {2, 0, profiles, false, std::nullopt, std::nullopt}, {1, 3}, false, false},
      {"slots 3 of 3", {1, 1, profiles, true, 3, 3}, {2, 3}, true, false},
      {"slots 2 of 3", {1, 1, profiles, true, 2, 3}, {2, 3}, true, true},
      {"maximum absent", {1, 1, profiles, true, 3, std::nullopt}, {2, 3}, true, true},
      {"slots absent", {1, 1, {}, true, std::nullopt, 3}, {}, true, true},
  };
  for (const auto& c : cases) {
    const auto plan = Sheet::planFor(c.context);
    EXPECT_EQ(profileIds(plan.switchTo), c.switchTo) << c.what;
    EXPECT_EQ(plan.disconnectOther, c.disconnect) << c.what;
    EXPECT_EQ(plan.createProfile, c.create) << c.what;
  }
}

// Names are trimmed before the emptiness test, so blanks alone fall back to the username.
TEST(ProfileConnectedElsewhereSheetTest, AProfileNamedWithBlanksShowsItsUsername) {
  EXPECT_EQ(Sheet::displayName({4, "  \t ", "vpn-user-4", false}), "vpn-user-4");
  EXPECT_EQ(Sheet::displayName({4, "  Laptop ", "vpn-user-4", false}), "Laptop");
}

}  // namespace

}  // namespace nelvo
