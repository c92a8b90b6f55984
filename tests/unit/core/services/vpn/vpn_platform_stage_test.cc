// Stage strings as the state machine reads them: parsing, failure details and
// the stage tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/services/vpn/vpn_platform_stage.h"

namespace nelvo {
namespace {

using Opt = std::optional<std::string>;

// parse() trims the text and ignores case for the stages it knows, so " Connected " gives
// "connected", while an unknown word such as "Resolving" keeps its spelling. What follows "error:"
// becomes the reason, trimmed and in lower case.
TEST(VpnPlatformStageTest, ParseAndDetail) {
  struct Case {
    const char* raw;
    const char* stage;
    Opt reason;
    Opt detail;
  };
  // A blank reason falls back to "tunnel_failure", and "session_expired" turns the error into a
  // reconnect without a detail. An unknown reason is kept as it came, but its detail loses the
  // punctuation: "<b>x</b>" gives "bxb". When nothing is left, as with "!!!", a general sentence
  // is used.
  const Case cases[] = {
      {"", "disconnected", std::nullopt, std::nullopt},
      {"   \t", "disconnected", std::nullopt, std::nullopt},
      {" Connected ", "connected", std::nullopt, std::nullopt},
      {"wait_connection", "wait_connection", std::nullopt, std::nullopt},
      {"ERROR:AUTH_FAILED", "error", "auth_failed", "VPN authentication failed"},
      {"error:", "error", "tunnel_failure", "OpenVPN tunnel failure"},
      {"error:   ", "error", "tunnel_failure", "OpenVPN tunnel failure"},
      {"error: session_expired", "reconnect", "session_expired", std::nullopt},
      {"error:need_credentials", "error", "need_credentials", "VPN authentication failed: missing credentials"},
      {"error:missing_credentials", "error", "missing_credentials", "VPN authentication failed: missing credentials"},
      {"error:missing_binary", "error", "missing_binary", "OpenVPN native binary unresolved"},
      {"error:config_parse", "error", "config_parse", "OpenVPN configuration error"},
      {"error:profile_check", "error", "profile_check", "OpenVPN profile check failed"},
      {"error:tls-error!", "error", "tls-error!", "OpenVPN error: tlserror"},
      {"error:!!!", "error", "!!!", "OpenVPN reported an error"},
      {"error:<b>x</b>", "error", "<b>x</b>", "OpenVPN error: bxb"},
      {"Resolving", "Resolving", std::nullopt, std::nullopt},
      {"  Resolving  ", "Resolving", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make blank inputs visible in a failure message.
    SCOPED_TRACE(std::string("raw='") + c.raw + "'");
    const auto parsed = VpnPlatformStage::parse(c.raw);
    EXPECT_EQ(parsed.text(), c.stage);
    EXPECT_EQ(parsed.reason(), c.reason);
    EXPECT_EQ(parsed.errorDetail(), c.detail);
  }
}

// In this table each soft reconnect stage also counts as a living session, but not the other way
// round: "connected", "prepare" and "paused" are alive without being a reconnect.
TEST(VpnPlatformStageTest, SoftReconnectAndSessionAlive) {
  struct Case {
    const char* raw;
    bool soft;
    bool alive;
  };
  // The two error rows with reasons part ways because of parse(): "session_expired" has already
  // become a reconnect there, while "auth_failed" stays an error and ends the session.
  const Case cases[] = {
      {"", false, false},          {"  ", false, false},
      {"reconnect", true, true},   {"CONNECTING", true, true},
      {"wait_connection", true, true}, {"authenticating", true, true},
      {"error: session_expired", true, true},
      {"connected", false, true},  {"prepare", false, true},
      {"paused", false, true},     {"disconnected", false, false},
      {"error", false, false},     {"error:auth_failed", false, false},
      {"denied", false, false},    {"Resolving", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("raw='") + c.raw + "'");
    const VpnStage stage = VpnPlatformStage::parse(c.raw).stage();
    EXPECT_EQ(VpnPlatformStage::isSoftReconnectStage(stage), c.soft);
    EXPECT_EQ(VpnPlatformStage::isSessionAlive(stage), c.alive);
  }
}

// Reasons are compared trimmed and without regard to case, so " AUTH_FAILED " is hard.
// "tunnel_failure", which parse() gives to an error without a reason, is not hard, so an
// unexplained error never counts as final by its reason.
TEST(VpnPlatformStageTest, HardTerminalFailureReason) {
  struct Case {
    Opt reason;
    bool hard;
  };
  const Case cases[] = {
      {std::nullopt, false},        {"", false},
      {"auth_failed", true},        {" AUTH_FAILED ", true},
      {"need_credentials", true},   {"missing_credentials", true},
      {"config_parse", true},       {"profile_check", true},
      {"missing_binary", true},     {"tunnel_failure", false},
      {"session_expired", false},   {"tls-error!", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason.value_or("<none>"));
    EXPECT_EQ(VpnPlatformStage::isHardTerminalFailure(c.reason), c.hard);
  }
}

// Messages are judged by phrases found inside them, in either case, so "Connection timeout after
// 45s" is hard and "Connection timed out" is not. Changing the wording of an error text can
// therefore change how it is treated.
TEST(VpnPlatformStageTest, HardTerminalFailureMessage) {
  struct Case {
    Opt message;
    bool hard;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"   ", false},
      {"Server unreachable", true},
      {"OpenVPN tunnel failure", false},
      {"VPN Authentication Failed", true},
      {"error:AUTH_FAILED", true},
      {"Missing credentials for the tunnel", true},
      {"OpenVPN configuration error", true},
      {"Failed to get server configuration: 500", true},
      {"OpenVPN profile check failed", true},
      {"OpenVPN native binary unresolved", true},
      {"Connection timeout after 45s", true},
      {"Connection timed out", false},
      {"VPN permission denied", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.value_or("<none>"));
    EXPECT_EQ(VpnPlatformStage::looksLikeHardTerminalFailureMessage(c.message), c.hard);
  }
}

}  // namespace
}  // namespace nelvo
