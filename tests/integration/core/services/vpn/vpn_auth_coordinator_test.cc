// The VPN auth coordinator against FakeNelvoService with the real credential
// file: the held session, the profile-in-use recovery, where the VPN
// password goes, and the launch paths that reach the coordinator.
#include <gtest/gtest.h>

#include "app_services.h"
#include "core/navigation/desktop_entry_routing.h"
#include "core/services/account/account_auth_service.h"
#include "core/services/auth/auth_service.h"
#include "core/services/auth/secure_credential_store.h"
#include "core/services/bootstrap/desktop_owner_tunnel_bootstrap.h"
#include "core/services/vpn/vpn_auth_coordinator.h"
#include "core/services/vpn/vpn_credential_persistence.h"
#include "platform/async/run.h"
#include "tests/fakes/app_test_env.h"
#include "tests/fakes/vpn_profile_fixtures.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace nelvo::test;
using json = nlohmann::json;

namespace {

class VpnAuthCoordinatorTest : public ::testing::Test {
 protected:
  // The token goes straight into the credential store, so no login request is made.
  // WithoutAccountSessionNothingIsSent relies on this, because it expects the fake's total request
  // count to be 0 after this setup. The store has to be filled before the account service is
  // initialized.
  void SetUp() override {
    env.useApi(service.baseUrl() + "/api/v1");
    NelvoApiFixtures::install(service, account);
    VpnProfileFixtures::install(service, account, sessions);
    auto& store = AppServices::current().credentialStore();
    runTask(store.saveSanctumToken(account->accountToken));
    runTask(store.saveUserEmail(account->email));
    // As at start-up: the account service is the owner-session account.
    runTask((*AppServices::current().accountAuthService()).initialize());
  }

  VpnAuthCoordinator& coordinator() { return AppServices::current().vpnAuthCoordinator(); }
  // Counts every session request the fake has recorded in this test, so expectations are running
  // totals and not the number since the last call.
  std::size_t exchanges() { return service.requests("POST", "/api/v1/vpn/session").size(); }
  std::size_t disconnects(std::int64_t id) {
    return service.requests("POST", "/api/v1/vpn/profiles/" + std::to_string(id) + "/disconnect").size();
  }

  AppTestEnv env;
  FakeNelvoService service;
  std::shared_ptr<FakeVpnAccount> account = std::make_shared<FakeVpnAccount>();
  std::shared_ptr<FakeProfileSessions> sessions = std::make_shared<FakeProfileSessions>();
};

// The success flag alone cannot tell a held session from a fresh one, so the test also counts
// requests. The total goes 1, 1, 2: the first call exchanges, the second is answered locally, and
// the take-over goes out although the session is still valid.
TEST_F(VpnAuthCoordinatorTest, HeldValidSessionAnswersAtOnceAndTakeoverAlwaysAsks) {
  auto first = runTask(coordinator().exchangeOwnerSanctumSession());
  ASSERT_TRUE(first.success) << first.message.value_or("");
  ASSERT_TRUE(first.profileContext);
  EXPECT_EQ(exchanges(), 1u);
  auto body = service.requests("POST", "/api/v1/vpn/session")[0].json();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["client_info"]["platform"], "linux");
  EXPECT_TRUE((*body)["client_info"]["version"].is_string());
  // The application's own id, never the machine id.
  ASSERT_TRUE((*body)["client_info"]["device_id"].is_string());
  EXPECT_NE((*body)["client_info"]["device_id"], AppTestEnv::kMachineId);

  auto held = runTask(coordinator().exchangeOwnerSanctumSession());
  EXPECT_TRUE(held.success);
  // An answer from the held session brings no profile context; only the exchange that reached the
  // service returned one.
  EXPECT_FALSE(held.profileContext);
  EXPECT_EQ(exchanges(), 1u);

  // The arguments are the profile id, whether to recover from a profile in use, and whether to
  // take over. Only the last one is set here.
  auto takenOver = runTask(coordinator().exchangeOwnerSanctumSession(std::nullopt, false, true));
  EXPECT_TRUE(takenOver.success);
  EXPECT_EQ(exchanges(), 2u);
}

// Ids of 0 and -3 both count as not given. In the first call there is no session yet, so the
// primary profile's 12 is sent. The second call passes no profile information, which leaves the
// session as the only source of 12. It has to be a take-over, because a plain call would be
// answered from the held session and send nothing to inspect.
TEST_F(VpnAuthCoordinatorTest, ProfileIdFallsBackFromGivenToSessionToPrimary) {
  VpnProfileInfo vpn;
  vpn.primaryProfile = PrimaryVpnProfile{};
  vpn.primaryProfile->id = 12;
  auto r = runTask(coordinator().exchangeOwnerSanctumSession(0, false, false, vpn));
  ASSERT_TRUE(r.success);
  EXPECT_EQ((*service.requests("POST", "/api/v1/vpn/session")[0].json())["profile_id"], 12);
  // The session now names profile 12, which a take-over without an id keeps.
  auto again = runTask(coordinator().exchangeOwnerSanctumSession(-3, false, true, std::nullopt));
  ASSERT_TRUE(again.success);
  EXPECT_EQ((*service.requests("POST", "/api/v1/vpn/session")[1].json())["profile_id"], 12);
}

// One row of the profile-in-use table. The first fields script the call and the fake, and from
// exchanges onward they are expectations: how many requests went out, whether the call succeeded,
// whether the coordinator remembers a refusal, and whether the final exchange asked for a
// take-over.
struct RecoveryCase {
  const char* name;
  bool recovery;
  bool disconnectFrees;
  bool refuseTakeover;
  // The test always asks for profile 11. The value 12 makes the refusal name a different profile,
  // while the other rows leave this at 0.
  std::int64_t refusalNames;
  std::size_t exchanges;
  std::size_t disconnects;
  bool success;
  bool lastFailureSet;
  bool lastTakeover;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// the raw bytes of the struct.
void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTest : public VpnAuthCoordinatorTest, public ::testing::WithParamInterface<RecoveryCase> {};

// Recovery climbs one step at a time. With TakeoverAfterDisconnect the plain exchange is refused,
// profile 11 is disconnected, the second exchange is refused as well, and a third one with the
// take-over flag succeeds: 3 exchanges and 1 disconnect. When the disconnect frees the profile,
// the second exchange is enough and the flag is never sent.
TEST_P(RecoveryTest, ProfileInUse) {
  const auto& c = GetParam();
  sessions->connectedElsewhere = {11};
  sessions->disconnectFrees = c.disconnectFrees;
  sessions->refuseTakeover = c.refuseTakeover;
  sessions->refusalNames = c.refusalNames;
  auto r = runTask(coordinator().exchangeOwnerSanctumSession(11, c.recovery));
  EXPECT_EQ(r.success, c.success);
  EXPECT_EQ(exchanges(), c.exchanges);
  EXPECT_EQ(disconnects(11), c.disconnects);
  EXPECT_EQ(coordinator().lastFailure().has_value(), c.lastFailureSet);
  // Rows that end in success leave no remembered failure, so its details are checked only where
  // there is one. Its presence was already compared above.
  if (coordinator().lastFailure()) {
    EXPECT_EQ(coordinator().lastFailure()->reason, VpnAuthFailureReason::profileAlreadyConnected);
    ASSERT_TRUE(coordinator().lastFailure()->takeoverContext);
    EXPECT_EQ(coordinator().lastFailure()->takeoverContext->availableProfiles.size(), 1u);
  }
  if (!r.success) {
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->reason, VpnAuthFailureReason::profileAlreadyConnected);
  }
  auto last = service.requests("POST", "/api/v1/vpn/session").back().json();
  // A body without the takeover field reads as false, so the check holds whether a plain exchange
  // leaves the field out or sends false.
  EXPECT_EQ(last->value("takeover", false), c.lastTakeover);
  // A success is stored as the tunnel session; a refusal stores nothing.
  EXPECT_EQ(AppServices::current().authService().currentSession().has_value(), c.success);
}

// The last row guards against disconnecting the wrong device: 11 was asked for but the refusal
// names 12, so recovery stops after 1 exchange and 0 disconnects although it was requested. The
// names become part of the test names, where GoogleTest accepts no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryTest,
    ::testing::Values(RecoveryCase{"NoRecoveryAsked", false, true, false, 0, 1, 0, false, true, false},
                      RecoveryCase{"DisconnectFreesIt", true, true, false, 0, 2, 1, true, false, false},
                      RecoveryCase{"TakeoverAfterDisconnect", true, false, false, 0, 3, 1, true, false, true},
                      RecoveryCase{"TakeoverRefusedToo", true, false, true, 0, 3, 1, false, true, true},
                      RecoveryCase{"RefusalNamesAnotherProfile", true, true, false, 12, 1, 0, false, true, false}),
    [](const auto& param) { return std::string(param.param.name); });

// The refused call stores no session, so the second call cannot be answered locally and really
// reaches the service, which by then has the profile free.
TEST_F(VpnAuthCoordinatorTest, SuccessClearsTheRememberedRefusal) {
  sessions->connectedElsewhere = {11};
  runTask(coordinator().exchangeOwnerSanctumSession(11));
  ASSERT_TRUE(coordinator().lastFailure());
  sessions->connectedElsewhere.clear();
  auto r = runTask(coordinator().exchangeOwnerSanctumSession(11));
  ASSERT_TRUE(r.success);
  EXPECT_FALSE(coordinator().lastFailure());
}

TEST_F(VpnAuthCoordinatorTest, WithoutAccountSessionNothingIsSent) {
  // SetUp has already let the account service load the token, so clearing the store is followed by
  // a restart; otherwise a copy in memory could still be used.
  runTask(AppServices::current().credentialStore().clearSanctumToken());
  env.restart();
  auto exchange = runTask(coordinator().exchangeOwnerSanctumSession());
  EXPECT_FALSE(exchange.success);
  // The typed failure stays empty because no service refused anything; the caller gets only a
  // message.
  EXPECT_FALSE(exchange.failure);
  EXPECT_EQ(exchange.message, "Missing account session for VPN tunnel exchange");
  auto stored = runTask(coordinator().authenticateWithStoredCredentialsResult());
  EXPECT_FALSE(stored.success);
  EXPECT_EQ(stored.message, "Owner tunnel connect requires account session exchange");
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(VpnAuthCoordinatorTest, VpnPasswordReachesOnlyTheCredentialFile) {
  // The username is stored without its surrounding blanks, as the comparison after the restart
  // shows.
  auto r = runTask(coordinator().authenticateVpn("  " + account->username + " ", account->password));
  ASSERT_TRUE(r.success) << r.message.value_or("");
  env.restart();
  // Taken after the restart, so that the reads come from what was written to disk and the
  // reference does not belong to the earlier services.
  auto& store = AppServices::current().credentialStore();
  EXPECT_EQ(runTask(store.getVpnPassword()), account->password);
  EXPECT_EQ(runTask(store.getVpnUsername()), account->username);
  // Encrypted there, and in clear in no file at all (preferences, logs, session).
  EXPECT_EQ(env.dir().allFileBytes().find(account->password), std::string::npos);

  auto refused = runTask(coordinator().authenticateVpn(account->username, "wrong-Pw-1"));
  EXPECT_FALSE(refused.success);
  // A refused login must not overwrite the working password saved by the earlier success.
  EXPECT_EQ(runTask(store.getVpnPassword()), account->password);
}

// A password belongs to one username. The hint "  alice.vpn  " equals the stored name once
// trimmed, so the password stays; "bob.vpn" differs, so the name is replaced and the old password
// is dropped rather than paired with the wrong user.
TEST_F(VpnAuthCoordinatorTest, ProfileHintKeepsAPasswordOnlyForTheSameUsername) {
  auto& store = AppServices::current().credentialStore();
  struct Case {
    const char* profileUsername;
    bool passwordKept;
  };
  for (Case c : {Case{"  alice.vpn  ", true}, Case{"bob.vpn", false}}) {
    SCOPED_TRACE(c.profileUsername);
    // Saved again for each row, since a row may have removed the password.
    runTask(store.saveVpnCredentials(account->email, account->password, "alice.vpn"));
    VpnProfileInfo vpn;
    vpn.username = c.profileUsername;
    runTask(VpnCredentialPersistence::syncProfileHint(store, vpn, account->email));
    EXPECT_EQ(runTask(store.getVpnPassword()).has_value(), c.passwordKept);
    EXPECT_EQ(runTask(store.getVpnUsername()), std::string(c.passwordKept ? "alice.vpn" : "bob.vpn"));
  }
}

// Password and username are looked up independently. In the first row the top-level vpn_password
// "top" beats the primary profile's "pp", while the name still comes from the primary profile. In
// the second the profile's empty password is passed over for the user's "uv". A number is turned
// into text, and a missing password, a blank username or a non-object gives no pair at all.
TEST_F(VpnAuthCoordinatorTest, TunnelSessionCredentialsTable) {
  struct Case {
    const char* session;
    // The password comes first and the username second; both are strings, so swapping them would
    // still compile.
    std::optional<std::pair<std::string, std::string>> pair;
  };
  const Case cases[] = {
      {R"({"primary_profile":{"username":" p ","password":"pp"},"vpn_password":"top"})", std::make_pair("top", "p")},
      {R"({"primary_profile":{"username":"p","password":""},"user":{"username":"u","vpn_password":"uv"}})",
       std::make_pair("uv", "p")},
      {R"({"user":{"password":"up"},"username":" t "})", std::make_pair("up", "t")},
      {R"({"password":12345,"username":"n"})", std::make_pair("12345", "n")},
      {R"({"user":{"username":"u"}})", std::nullopt},
      {R"({"password":"x","username":"   "})", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(VpnCredentialPersistence::extractTunnelSessionCredentials(json::parse(c.session)), c.pair);
  }
  auto& store = AppServices::current().credentialStore();
  runTask(VpnCredentialPersistence::persistFromTunnelSessionIfPresent(
      store, json::parse(R"({"user":{"username":"carol","password":"Carol-Pw-3"}})"), ""));
  EXPECT_EQ(runTask(store.getVpnUsername()), std::string("carol"));
  EXPECT_EQ(runTask(store.getVpnPassword()), std::string("Carol-Pw-3"));
}

// Two launch paths are run one after the other against the same coordinator. The bootstrap meets a
// refusal and makes no recovery attempt, which the single exchange shows. With the profile free,
// entry routing finds no stored session, makes the second exchange and clears the remembered
// refusal.
TEST_F(VpnAuthCoordinatorTest, TunnelBootstrapAndEntryRoutingReachTheCoordinator) {
  sessions->connectedElsewhere = {11};
  bool ready = runTask(DesktopOwnerTunnelBootstrap::establishTunnel(&AppServices::current().authService(), std::nullopt));
  EXPECT_FALSE(ready);
  // The refusal went through the coordinator, which remembers it.
  ASSERT_TRUE(coordinator().lastFailure());
  EXPECT_EQ(exchanges(), 1u);

  sessions->connectedElsewhere.clear();
  AppServices& services = AppServices::current();
  auto destination = runTask(DesktopEntryRouting::resolveDestination(&services.authService(),
                                                                     *services.accountAuthService(),
                                                                     services.authState()));
  EXPECT_EQ(destination, EntryDestination::mainScreen);
  EXPECT_FALSE(coordinator().lastFailure());
  EXPECT_EQ(exchanges(), 2u);
  EXPECT_TRUE((*service.requests("POST", "/api/v1/vpn/session")[1].json())["client_info"].contains("device_id"));
}

// Without arguments the call only drops the session, so the total stays at 1. With profile 11 and
// true it also exchanges for a new session, even though none was left to drop, and the request
// names that profile.
TEST_F(VpnAuthCoordinatorTest, InvalidationDropsTheSessionAndMintsANewOneWhenDisconnected) {
  ASSERT_TRUE(runTask(coordinator().exchangeOwnerSanctumSession()).success);
  runTask(coordinator().invalidateLocalTunnelAfterCredentialChange());
  EXPECT_FALSE(AppServices::current().authService().currentSession());
  EXPECT_EQ(exchanges(), 1u);

  runTask(coordinator().invalidateLocalTunnelAfterCredentialChange(11, true));
  EXPECT_TRUE(AppServices::current().authService().currentSession());
  EXPECT_EQ(exchanges(), 2u);
  EXPECT_EQ((*service.requests("POST", "/api/v1/vpn/session")[1].json())["profile_id"], 11);
}

}  // namespace

}  // namespace nelvo
