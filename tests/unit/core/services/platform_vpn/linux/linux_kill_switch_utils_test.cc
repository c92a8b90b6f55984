/*
 * Checks how development settings are read: on/off flags, lists of remote desktop ports, and the
 * environment variables that supply them. The parsers are tested on plain optional strings first,
 * then through the environment, which is shared by the whole process, so that test unsets its
 * variables again.
 */
#include "core/services/platform_vpn/linux/linux_kill_switch_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>

using nelvo::LinuxKillSwitchUtils;

namespace {

// Case is ignored but spaces are not trimmed, so " true" is off, just like an unset value.
TEST(LinuxKillSwitchUtilsTest, FlagValues) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  for (const auto& c : std::vector<Case>{{"1", true},
                                         {"true", true},
                                         {"TRUE", true},
                                         {"True", true},
                                         {"yes", false},
                                         {"0", false},
                                         {"", false},
                                         {" true", false},
                                         {std::nullopt, false}})
    EXPECT_EQ(LinuxKillSwitchUtils::isFlagValue(c.value), c.on) << c.value.value_or("<unset>");
}

// Semicolons, commas and whitespace all separate entries. In "3389; 0, 70000,3389 ,5900" the 0 and
// 70000 are out of range and the second 3389 is a duplicate, leaving 3389 and 5900 in order of
// appearance.
TEST(LinuxKillSwitchUtilsTest, RdpPortLists) {
  struct Case {
    std::optional<std::string> value;
    std::vector<int> ports;
  };
  // Expected whenever no usable port is left, whether the value is unset, blank or not a number.
  const std::vector<int> defaults = {3389, 3390};
  for (const auto& c : std::vector<Case>{{"3389; 0, 70000,3389 ,5900", {3389, 5900}},
                                         {"abc", defaults},
                                         {"", defaults},
                                         {"   ", defaults},
                                         {std::nullopt, defaults},
                                         {"5900", {5900}},
                                         {";;5901\t5902\n5901", {5901, 5902}},
                                         {"65535,65536,-1,1", {65535, 1}}})
    EXPECT_EQ(LinuxKillSwitchUtils::parseRdpPorts(c.value), c.ports) << c.value.value_or("<unset>");
}

TEST(LinuxKillSwitchUtilsTest, EnvironmentSwitches) {
  ::unsetenv("NELVO_DEV_RDP_PORTS");
  ::setenv("NELVO_DEV_RDP_PORT", "4000", 1);
  // With the plural name unset, the singular one is used.
  EXPECT_EQ(LinuxKillSwitchUtils::devDebugRdpPorts(), std::vector<int>{4000});
  // The plural name wins when set, even when empty.
  ::setenv("NELVO_DEV_RDP_PORTS", "", 1);
  // The defaults appear here instead of 4000, so an empty plural value does not fall through to
  // the singular name.
  EXPECT_EQ(LinuxKillSwitchUtils::devDebugRdpPorts(), (std::vector<int>{3389, 3390}));
  ::unsetenv("NELVO_DEV_RDP_PORTS");
  ::unsetenv("NELVO_DEV_RDP_PORT");

  ::setenv("NELVO_DEV_DEBUG", "TRUE", 1);
  EXPECT_TRUE(LinuxKillSwitchUtils::isDevDebugEnvironment());
  ::setenv("NELVO_DEV_DEBUG", "yes", 1);
  // The variable follows the flag rules above, where "yes" does not count as on.
  EXPECT_FALSE(LinuxKillSwitchUtils::isDevDebugEnvironment());
  ::unsetenv("NELVO_DEV_DEBUG");
  EXPECT_FALSE(LinuxKillSwitchUtils::isDevDebugEnvironment());
}

}  // namespace
