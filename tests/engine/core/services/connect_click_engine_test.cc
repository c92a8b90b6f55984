// A click's connect end to end: the account signs in against
// FakeNelvoService, the connect facade takes a session lease there, the
// unified VPN service loads the configuration and the real openvpn of the
// engine test bed connects (network namespaces this test makes). A refused
// connect ends its lease, is published once, reported to the catalogue
// feedback and demoted; and inside the namespace, where the catalogue's
// addresses have no route, the machine's own "unreachable" is not reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_services.h"
#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_server_config_fetcher.h"
#include "core/services/auth/auth_server_list_fetcher.h"
#include "core/services/auth/auth_service.h"
#include "core/services/vpn/connect_event_publisher.h"
#include "core/services/vpn/connect_facade.h"
#include "core/services/vpn/disconnect_facade.h"
#include "core/services/platform_vpn/linux/linux_vpn_service.h"
#include "core/services/cache/server_list_store.h"
#include "core/services/foundation/unified_lock_service.h"
#include "core/services/vpn/catalog_feedback_api_service.h"
#include "core/services/vpn/session_lease_coordinator.h"
#include "core/services/vpn/unified_vpn_service.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/run.h"
#include "tests/fakes/account_api_fixtures.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/engine_env.h"
#include "tests/fakes/engine_vpn_fixture.h"
#include "tests/fakes/fake_nelvo_service.h"
#include "tests/fakes/openvpn_test_bed.h"
#include "tests/fakes/server_catalogue_fixtures.h"
#include "tests/fakes/session_lease_api_fixtures.h"

namespace nelvo {
namespace {

using platform::Millis;
using testbed::OpenVpnTestBed;
using S = VpnConnectionState;

// Each call parses a new object from the fixture's JSON, so two rows of the same server are equal
// in content but are not the same pointer. The tests therefore compare server ids and stable keys,
// never row pointers.
VpnServerRow catalogueRow() { return std::make_shared<VpnServer>(VpnServer::fromJson(test::ServerCatalogue::catalogueServerJson(1))); }
VpnServerRow partnerRow() { return std::make_shared<VpnServer>(VpnServer::fromJson(test::ServerCatalogue::serverJson(2))); }

// The base fixture owns the test bed and the fake service. This class adds two catalogue rows and
// records what the app publishes and logs, so that a test can count events as well as look at the
// result of a click.
class ConnectClickEngineTest : public testbed::EngineVpnFixture {
 protected:
  // The order matters: the bed comes first, then the sign-in against it, then the rows, and the
  // listeners last, so they record nothing of the setup itself.
  void SetUp() override {
    startBed(Options{});
    // A skip or a fatal failure inside a helper returns only from that helper. Without this check,
    // and the one after signIn(), the setup would go on with a bed or an account that is not
    // there.
    if (IsSkipped() || HasFatalFailure()) return;
    signIn();
    if (HasFatalFailure()) return;
    ServerListStore::Commit rows;
    rows.servers = VpnServerRows{catalogueRow(), partnerRow()};
    AppServices::current().serverList().commit(rows);
    // The event and its time are stored in the same callback, so both vectors grow together and
    // index i means the same event in each.
    completed_ = AppServices::current().eventBus().subscribeToVpnConnectionCompleted(
        [this](const VpnConnectionCompletedEvent& e) {
          completions_.push_back(e);
          completionTimes_.push_back(platform::Clock::current().monotonicNow());
        });
    appLog_ = AppLogger::appLogStream().listen([this](const std::string& line) { vpnLines_.push_back(line); });
  }

  // The listeners capture this fixture. They are let go before the base class takes the app apart,
  // so what is published or logged during the teardown no longer goes into the vectors.
  void TearDown() override {
    completed_ = {};
    appLog_ = {};
    EngineVpnFixture::TearDown();
  }

  // Runs the facade's task on this thread's loop for at most 90 s. The result is handed back
  // unchecked, because some tests expect the connect to be refused.
  ConnectResult click(VpnServerRow row) {
    return platform::runTask(AppServices::current().connectFacade().connectStandard(app_->services().locks(), std::move(row), service()),
                             Millis(90000));
  }
  // Asks the fake service anew on each call, as feedback() does, so a polling condition sees
  // requests that came in since the last look.
  std::vector<test::FakeRequest> starts() { return service_->requests("POST", test::SessionLeaseApiFixtures::kStartPath); }
  std::vector<test::FakeRequest> feedback() {
    return service_->requests("POST", test::SessionLeaseApiFixtures::kFeedbackPath);
  }

  // Each event and when it came: what a failure shows.
  std::string describe(const std::vector<VpnConnectionCompletedEvent>& events) const {
    std::string out;
    for (std::size_t i = 0; i < events.size(); ++i)
      out += events[i].toString() + " at " + std::to_string(completionTimes_.at(i).count()) + " ms\n";
    // A single event needs no explanation. With two or more the question is what published the
    // extra one, so the log is added as well.
    if (events.size() > 1) {
      out += "The connection's log:\n";
      for (const auto& line : vpnLines_) out += "  " + line + "\n";
    }
    return out;
  }

  std::vector<VpnConnectionCompletedEvent> completions_;
  std::vector<platform::Millis> completionTimes_;
  // Holds each line of the app log since SetUp, not only those about the VPN.
  std::vector<std::string> vpnLines_;
  platform::Subscription completed_, appLog_;
};

TEST_F(ConnectClickEngineTest, AClickConnectsUnderALeaseThatTheUsersDisconnectEnds) {
  ConnectResult result = click(catalogueRow());
  ASSERT_TRUE(result.success) << errorText(result.error);
  auto& store = app_->services().connectionStateStore();
  EXPECT_EQ(store.snapshot().connectionState, S::connected);
  // Reaches through the tunnel itself, so the connected state above does not rest on the store's
  // word alone.
  EXPECT_TRUE(bed_->reachable(OpenVpnTestBed::kCertificateServerTunnelAddress, 8 * 1024, 4));

  // Fatal, because the next line reads element 0.
  ASSERT_EQ(starts().size(), 1u);
  const auto body = *starts()[0].json();
  EXPECT_EQ(body["start_intent"], "connect");
  // The expected key is built by the app's own helper from alias, hostname and address, with an
  // empty text for a missing part. This checks which server the lease was asked for, not how a key
  // is formed.
  EXPECT_EQ(body["stable_key"], *CatalogFeedbackApiService::catalogStableKey(
                                    catalogueRow()->alias, catalogueRow()->hostname.value_or(""),
                                    catalogueRow()->ipAddress.value_or("")));
  // Read while the lease is still active; the usage and end paths checked below are built from
  // this id.
  const std::int64_t id = AppServices::current().sessionLease().activeLease()->id;
  // The usage request may come after the click's result, so the loop has to run until the service
  // has it.
  ASSERT_TRUE(platform::runLoopUntil([&] { return service_->requests("POST", test::FakeLeases::usagePath(id)).size() == 1; }));

  DisconnectResult down = platform::runTask(AppServices::current().disconnectFacade().disconnectForUser(service()), Millis(30000));
  EXPECT_TRUE(down.success);
  // The end was awaited: the service had it before the disconnect went on.
  EXPECT_EQ(service_->requests("POST", test::FakeLeases::endPath(id)).size(), 1u);
  EXPECT_TRUE(leases_->leases[id].ended);
  ASSERT_TRUE(waitFor(S::disconnected));
  EXPECT_EQ(store.snapshot().connectionState, S::disconnected);
  // Counted only after the wait for the disconnected state, when the client's process has to be
  // gone too.
  EXPECT_EQ(bed_->clientOpenVpnProcesses(), 0);
}

TEST_F(ConnectClickEngineTest, ARefusedConnectEndsItsLeaseIsReportedOnceAndDemotesTheServer) {
  // Set before the click, so that the connect goes out with a password the server refuses.
  catalogue_.password = "not-the-password";
  ConnectResult result = click(partnerRow());
  ASSERT_FALSE(result.success);
  EXPECT_FALSE(result.suppressed);
  EXPECT_NE(errorText(result.error).find("AUTH_FAILED"), std::string::npos) << errorText(result.error);
  // The result of the click can be there before the report and the end of the lease have reached
  // the service, so both are awaited together.
  ASSERT_TRUE(platform::runLoopUntil([&] { return feedback().size() == 1 && leases_->activeIds().empty(); }));
  platform::runLoopFor(Millis(500));  // a late second event or report would arrive here
  // Counts ended leases too: one in all means the refusal did not lead to another try under a
  // second lease.
  EXPECT_EQ(leases_->leases.size(), 1u);
  ASSERT_EQ(completions_.size(), 1u) << describe(completions_);
  EXPECT_FALSE(completions_[0].success);
  EXPECT_EQ(completions_[0].serverId, "srv-2");
  ASSERT_EQ(feedback().size(), 1u);
  EXPECT_EQ((*feedback()[0].json())["reason"], "auth_failed");
  EXPECT_EQ((*feedback()[0].json())["stable_key"],
            *CatalogFeedbackApiService::catalogStableKey(partnerRow()->alias, partnerRow()->hostname.value_or(""),
                                                         partnerRow()->ipAddress.value_or("")));
  // The demotion in the server list and the failed mark of the session are kept in two places, and
  // one refusal has to set both.
  EXPECT_TRUE(AppServices::current().serverList().isLocallyDemoted("srv-2"));
  EXPECT_TRUE(CatalogFeedbackApiService::isSessionFailed("srv-2"));

  // The same refusal again within 30 s (after the events' 2 s guard):
  // published, but not reported again.
  platform::runLoopFor(ConnectEventPublisher::kDuplicateWindow + Millis(100));
  result = click(partnerRow());
  ASSERT_FALSE(result.success);
  // Two completions show that the second refusal was published; no active lease shows that the
  // second click's lease has ended as well.
  ASSERT_TRUE(platform::runLoopUntil([&] { return completions_.size() == 2 && leases_->activeIds().empty(); }))
      << errorText(result.error) << " completions=" << completions_.size()
      << " active leases=" << leases_->activeIds().size() << "\n" << describe(completions_);
  platform::runLoopFor(Millis(500));
  // The clicks are about 2.6 s apart plus the connect time: 500 ms of settling, the 2 s guard and
  // 100 ms. That is past the guard for events but well within the 30 s for reports, so the count
  // stays at 1.
  EXPECT_EQ(feedback().size(), 1u);
}

// Lines of the files under `dir` that hold `word`.
std::vector<std::string> linesHolding(const std::string& dir, const std::string& word) {
  std::vector<std::string> out;
  // With an error code the walk does not throw: a directory that cannot be opened gives an empty
  // list. An empty answer alone thus does not show that something was searched.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != decltype(it)(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    // The search goes line by line, so a word that is split over two lines is not found.
    for (std::string line; std::getline(in, line);)
      if (line.find(word) != std::string::npos) out.push_back(it->path().filename().string() + ": " + line);
  }
  return out;
}

TEST_F(ConnectClickEngineTest, ASignInClickAndDisconnectWithTunnelCredentialsLeaveNoUserDataInAnyLogFile) {
  platform::runTask(AppLogger::setFileLoggingEnabled(true));
  ASSERT_TRUE(AppLogger::fileLoggingActive());
  auto& accounts = (*AppServices::current().accountAuthService());
  // The fixture signed in before file logging was on. Signing out and in again puts a whole
  // sign-in into the files that are searched below.
  platform::runTask(accounts.logout());
  ASSERT_TRUE(platform::runTask(accounts.loginDashboard(user_->email, user_->password)).success);

  // The partner row's tunnel credentials go over the management socket.
  ConnectResult result = click(partnerRow());
  ASSERT_TRUE(result.success) << errorText(result.error);
  auto engine = std::dynamic_pointer_cast<LinuxVpnService>(app_->services().platformVpnService());
  ASSERT_TRUE(engine && engine->engine());
  // Copied now, as the directory is searched after the disconnect.
  const std::string profileDir = engine->engine()->profileDir();
  int counts = 0;
  platform::Subscription statuses = engine->vpnStatusStream().listen([&](const VpnStatusUpdate& u) {
    if (u.status) ++counts;
  });
  // Three updates that carry a status show that traffic figures have been flowing, so byte
  // counters had their chance to end up in a log.
  ASSERT_TRUE(platform::runLoopUntil([&] { return counts >= 3; }, Millis(30000)));
  // The listener writes to a local variable, so it is cancelled as soon as the count is reached.
  statuses.cancel();
  DisconnectResult down = platform::runTask(AppServices::current().disconnectFacade().disconnectForUser(service()), Millis(30000));
  EXPECT_TRUE(down.success);
  ASSERT_TRUE(waitFor(S::disconnected));
  // The sign-out belongs to the walk, so it has to happen before the files are read.
  platform::runTask(accounts.logout());

  const auto logDir = AppLogger::logDirectoryPath();
  ASSERT_TRUE(logDir);
  // Guards the searches below: they pass when nothing is found, which would also be the case if no
  // log had been written.
  ASSERT_FALSE(linesHolding(*logDir, "Connected to").empty()) << "the walk was written to the log files";
  const struct {
    const char* what;
    std::string text;
  } data[] = {
      {"e-mail", user_->email},
      {"account password", user_->password},
      {"account token", user_->token},
      {"account's VPN user name", user_->vpnUsername},
      {"tunnel user name", OpenVpnTestBed::kUser},
      {"tunnel password", OpenVpnTestBed::kPassword},
      {"a credential answer", "username \"Auth\" \""},
      {"byte counters", "bytecount"},
  };
  // Both places are searched for each of the eight texts, 16 searches in all: the app's own logs
  // and the directory where the engine keeps its files.
  for (const std::string& dir : {*logDir, profileDir}) {
    for (const auto& d : data) {
      const auto found = linesHolding(dir, d.text);
      // The message is put together only when the check fails, and then the list has a first line
      // to show.
      EXPECT_TRUE(found.empty()) << d.what << " under " << dir << ": " << found.front();
    }
  }
  // The setting is static and would otherwise carry over into later tests of the same process.
  platform::runTask(AppLogger::setFileLoggingEnabled(false));
}

TEST_F(ConnectClickEngineTest, WithoutARouteToTheServerItsUnreachableIsNeitherReportedNorDemoted) {
  // Inside the namespace only the test bed's own network keeps a route.
  ASSERT_EQ(testbed::sh("ip route del default"), 0);
  EXPECT_FALSE(CatalogFeedbackApiService::hasRouteOutsideTunnel(*partnerRow()->ipAddress));
  EXPECT_TRUE(CatalogFeedbackApiService::hasRouteOutsideTunnel("10.250.0.1"));
  // The failure is published by hand, without a click, so only the handling of the event is under
  // test and no lease is involved.
  ConnectCompletion failed;
  failed.source = "connect_facade";
  failed.serverId = "srv-2";
  failed.error = "Server unreachable";
  // True means that the publisher let the event through, so the silence checked below is not the
  // work of its duplicate guard.
  ASSERT_TRUE(AppServices::current().connectEvents().publishCompleted(failed));
  platform::runLoopFor(Millis(300));
  EXPECT_TRUE(feedback().empty());
  EXPECT_FALSE(AppServices::current().serverList().isLocallyDemoted("srv-2"));
  EXPECT_FALSE(CatalogFeedbackApiService::isSessionFailed("srv-2"));
}

}  // namespace
}  // namespace nelvo
