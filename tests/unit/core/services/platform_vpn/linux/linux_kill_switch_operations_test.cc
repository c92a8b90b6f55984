// The platform service's kill-switch operations: removal whatever is asked,
// and the armed connect preparation (never reached in this product, kept
// working for the armed kill switch).
#include "core/services/platform_vpn/linux/linux_kill_switch_operations.h"

#include <gtest/gtest.h>

#include "ks_test_support.h"
#include "platform/async/clock.h"
#include "platform/async/run.h"

namespace nelvo {
using nelvo::kstest::FakeSystem;
using nelvo::kstest::LogCapture;

namespace {

// Used both to register the fake executable and to filter the recorded calls, so the two cannot
// drift apart.
const std::string kInstalledHelperPath = "/usr/local/bin/nelvo-ks-helper";

// Runs the operations against a scripted system that records commands as text, under a virtual
// clock. Tests change the public inputs (preference, hosts, armed state) and then read back the
// calls, the state and the logs.
class OperationsTest : public ::testing::Test {
 protected:
  OperationsTest() {
    system->executables.push_back(kInstalledHelperPath);
    system->answer("sudo -n " + kInstalledHelperPath, 0);
    system->answer("ip -o link show", 0, "");
    system->answer("id -u", 0, "1000\n");
    system->answer("nft -nn list", 0, "");
    // The first and last callbacks read the fixture's members when they are called, so a test can
    // still set preference after construction.
    ops->bindService({[this]() -> platform::Task<bool> { return value(connected); },
                      []() -> platform::Task<void> { co_return; }, [this] { return preference; }});
  }
  // Taking the bool by value copies it into the coroutine frame, so the task does not depend on
  // the lambda that created it.
  static platform::Task<bool> value(bool v) { co_return v; }
  // Keeps only apply and remove calls and cuts off the sudo prefix, giving strings such as "remove
  // --backend nft --debug false". Probes such as "id -u" are left out.
  std::vector<std::string> helperCalls() const {
    std::vector<std::string> out;
    for (const auto& c : system->calls)
      if (c.rfind("sudo -n " + kInstalledHelperPath + " apply", 0) == 0 || c.rfind("sudo -n " + kInstalledHelperPath + " remove", 0) == 0)
        out.push_back(c.substr(("sudo -n " + kInstalledHelperPath + " ").size()));
    return out;
  }

  // Declared first, so it is built before the objects below and destroyed after them.
  platform::ScopedVirtualClock clock;
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  // Initialised from system, which must therefore stay declared above it.
  std::shared_ptr<LinuxKillSwitchOperations> ops = std::make_shared<LinuxKillSwitchOperations>(system);
  bool connected = false;
  bool preference = false;
  LogCapture logs;
};

// Each round starts from an armed state, so the disarm and the single remove call are the result
// of that round, whichever value was asked for.
TEST_F(OperationsTest, EnablingBehavesExactlyLikeDisabling) {
  for (bool asked : {true, false}) {
    system->calls.clear();
    ops->state()->armed = true;
    platform::runTask(ops->setKillSwitchEnabled(asked));
    EXPECT_FALSE(ops->state()->armed);
    EXPECT_EQ(helperCalls(), std::vector<std::string>{"remove --backend nft --debug false"}) << asked;
  }
  EXPECT_FALSE(ops->isKillSwitchActive());
}

// Both flags keep their default of false. An empty call list means the hooks return before running
// even a probe command.
TEST_F(OperationsTest, HooksDoNothingWhileDisarmedAndPreferenceOff) {
  platform::runTask(ops->killSwitchOnDisconnectEnd());
  platform::runTask(ops->reconcileKillSwitchOnConnect());
  platform::runTask(ops->killSwitchOnDisconnectBegin());
  EXPECT_TRUE(system->calls.empty());
}

// The host has two addresses: the first replaces the name in the existing remote line, the second
// is appended as a further remote line.
TEST_F(OperationsTest, ArmedConnectPreparationRewritesAndRearms) {
  preference = true;
  system->hosts["vpn1.example"] = {"198.51.100.7", "198.51.100.8"};
  LinuxKillSwitchServerInfo server;
  server.hostname = "vpn1.example";
  server.protocol = "UDP";
  const std::string config = "client\nremote vpn1.example 1194 udp\nproto udp\n";
  auto out = platform::runTask(ops->prepareArmedConnect(config, server));
  // Runs what is still pending on the virtual clock before the results are checked.
  clock->runPending();
  // The config already ends in a newline and the appended part brings its own, hence the blank
  // line before the second remote.
  EXPECT_EQ(out, "client\nremote 198.51.100.7 1194 udp\nproto udp\n\nremote 198.51.100.8 1194");
  EXPECT_EQ(ops->state()->handshakeIps, (std::vector<std::string>{"198.51.100.7", "198.51.100.8"}));
  EXPECT_EQ(ops->state()->handshakePort, 1194);
  EXPECT_EQ(ops->state()->handshakeProto, "udp");
  EXPECT_TRUE(ops->state()->armed);
  auto calls = helperCalls();
  // Must stop the test on a mismatch, because both entries are indexed below. The order matters
  // too: remove comes first, then apply.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], "remove --backend nft --debug false");
  EXPECT_NE(calls[1].find("apply --backend nft"), std::string::npos);
  EXPECT_NE(calls[1].find("--handshake-ip 198.51.100.7 --handshake-ip 198.51.100.8"), std::string::npos) << calls[1];
  EXPECT_NE(calls[1].find("--port 1194 --proto udp"), std::string::npos) << calls[1];
  EXPECT_TRUE(logs.inOrder({"Linux KS: lifting rules for reconnect prep", "Linux KS startVpn: parsed OpenVPN hints hosts=",
                            "Linux KS startVpn: handshake discovery hosts=vpn1.example,vpn1.example",
                            "Linux KS allowlist cache refreshed", "Linux KS startVpn: config rewritten (length ",
                            "Linux KS startVpn: cached handshake context", 
                            "Linux KS startVpn: re-applying rules with handshake allowances",
                            "Linux KS apply: enable=true"}))
      << logs.dump();
  // The profile's text never reaches the log.
  EXPECT_EQ(logs.count("client\nremote"), 0u) << logs.dump();
  // The rewritten remote line must stay out of the log as well, not just the original text.
  EXPECT_EQ(logs.count("remote 198.51.100.7 1194 udp"), 0u) << logs.dump();
}

// No address is registered for this host, so the lookup fails and the config must come back
// identical.
TEST_F(OperationsTest, UnresolvableHostsLeaveTheConfigUnchangedAndSayWhy) {
  const std::string config = "remote nowhere.example 443\nproto tcp\n";
  auto out = platform::runTask(ops->prepareArmedConnect(config, std::nullopt));
  clock->runPending();
  EXPECT_EQ(out, config);
  EXPECT_FALSE(ops->state()->armed);  // preference off: only lifted
  // The port comes from the remote line, so it is stored even though no address was found.
  EXPECT_EQ(ops->state()->handshakePort, 443);
  EXPECT_TRUE(logs.inOrder({"Linux KS: DNS lookup failed for nowhere.example: ", "Linux KS startVpn: config unchanged",
                            "Linux KS startVpn: no handshake IPs resolved"}))
      << logs.dump();
  // A single helper call shows that no apply followed the removal.
  EXPECT_EQ(helperCalls().size(), 1u);
}

// Pins the order of precedence: the first argument, then the second, then the port list, then a
// default chosen by protocol.
TEST(LinuxKillSwitchOperationsPorts, HandshakePortChoice) {
  using O = LinuxKillSwitchOperations;
  EXPECT_EQ(O::chooseHandshakePort(1300, 443, {1194}, "udp"), 1300);
  EXPECT_EQ(O::chooseHandshakePort(std::nullopt, 8443, {1194}, "udp"), 8443);
  // The protocol's usual port wins over list order: 443 is picked for tcp although 80 comes first.
  EXPECT_EQ(O::chooseHandshakePort(std::nullopt, std::nullopt, {80, 443}, "tcp"), 443);
  EXPECT_EQ(O::chooseHandshakePort(std::nullopt, std::nullopt, {1300, 1194}, "udp"), 1194);
  // Without the usual port in the list, a listed port is still preferred to the default 443.
  EXPECT_EQ(O::chooseHandshakePort(std::nullopt, std::nullopt, {1300}, "tcp"), 1300);
  EXPECT_EQ(O::chooseHandshakePort(std::nullopt, std::nullopt, {}, "tcp"), 443);
  // An empty protocol falls back to the UDP default.
  EXPECT_EQ(O::chooseHandshakePort(std::nullopt, std::nullopt, {}, ""), 1194);
}

}  // namespace

}  // namespace nelvo
