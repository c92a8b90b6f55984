// A catalogue profile that authenticates with a client certificate alone:
// the engine starts it with no credentials and openvpn asks for none, so the
// tunnel comes up against the real openvpn of the test bed.
#include <gtest/gtest.h>

#include "core/models/vpn_config.h"
#include "core/services/openvpn/vexa_openvpn_service.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "platform/async/run.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/openvpn_test_bed.h"

namespace nelvo {
namespace {

using platform::Millis;
using testbed::OpenVpnTestBed;

// Brings up a bed with the certificate server, moves to the client's namespace and creates the
// service there. Teardown goes the other way: the engine is disposed while its folders and the
// namespaces still exist, and the bed goes last.
class CertificateProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testbed::unavailableReason()) GTEST_SKIP() << *why;
    bed_ = std::make_unique<OpenVpnTestBed>();
    ASSERT_EQ(bed_->setUp(), "");
    ASSERT_EQ(bed_->startCertificateServer(), "");
    ASSERT_TRUE(bed_->enterClientNamespace());
    env_ = std::make_unique<testbed::EngineEnv>("/usr/sbin/openvpn");
    vpn_ = LinuxVpnService::create();
  }
  void TearDown() override {
    // The service is null after a skip or an early failure in SetUp(), and gtest calls TearDown()
    // even then.
    if (vpn_) testbed::disposeEngineAndWait(vpn_);
    vpn_.reset();
    env_.reset();
    bed_.reset();
  }

  std::unique_ptr<OpenVpnTestBed> bed_;
  std::unique_ptr<testbed::EngineEnv> env_;
  std::shared_ptr<LinuxVpnService> vpn_;
};

TEST_F(CertificateProfile, ConnectsWithoutCredentials) {
  VpnConfig config;
  config.config = bed_->certificateProfile();
  // Both stay empty, so a connect shows that the certificate in the profile was enough.
  config.username = "";
  config.password = "";
  config.serverId = "cert-1";
  config.serverAlias = "cert-1";
  platform::runTask(vpn_->startVpn(config), Millis(30000));
  // The engine is tested for null first, since the predicate may run before there is one.
  const bool connected = platform::runLoopUntil(
      [&] { return vpn_->engine() && vpn_->engine()->connectionState() == "connected"; }, Millis(30000));
  ASSERT_TRUE(connected) << testbed::readAll(vpn_->engine()->profileDir() + "/openvpn.log");
  // The "connected" state alone doesn't prove that data passes, so the server's tunnel address is
  // tried as well.
  EXPECT_TRUE(bed_->reachable(OpenVpnTestBed::kCertificateServerTunnelAddress, 8 * 1024, 4));
  platform::runTask(vpn_->stopVpn(), Millis(30000));
  EXPECT_EQ(platform::runTask(vpn_->getCurrentState()), VpnStage::disconnected);
  EXPECT_FALSE(OpenVpnTestBed::deviceExists());
}

}  // namespace
}  // namespace nelvo
