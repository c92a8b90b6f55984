// The connect pipeline of the real unified VPN service with a scripted
// engine, the real lock service and the real configuration cache on disk,
// the configuration requests answered by a script: the outcome of the wait,
// cancels, refusals that leave a running attempt alone, the two retries and
// the failure path.
#include "app_services.h"
#include "tests/unit/core/services/vpn/unified_vpn_service_rig.h"

#include "tests/fakes/server_catalogue_fixtures.h"

#include <deque>

#include "core/exceptions/vpn_exception.h"
#include "core/models/vpn_exceptions.h"
#include "core/services/auth/auth_service.h"
#include "core/services/cache/standardized_config_cache_service.h"
#include "core/services/vpn/vpn_connect_config_loader.h"
#include "core/services/vpn/vpn_connect_coordinator.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/spawn.h"

namespace nelvo::testing_vpn {
namespace {

using S = VpnConnectionState;

// Has a certificate and key and no auth-user-pass line, so it can start with an empty user name
// and password. The CRLF line ends also show that the text reaches the engine unchanged.
const std::string kCertificateProfile =
    "client\r\ndev tun\r\nremote 10.250.0.1 1195\r\n<ca>\r\nCA\r\n</ca>\r\n<cert>\r\nC\r\n</cert>\r\n<key>\r\nK\r\n</key>\r\n";
// The auth-user-pass line makes credentials necessary: a partner answer brings them, while a
// catalogue server with this profile is refused.
const std::string kPasswordProfile = "client\ndev tun\nremote 10.250.0.1 1194\nauth-user-pass\n<ca>\nCA\n</ca>\n";

// Answers configuration requests from a queue (then with the fallback) and
// keeps every request.
class ScriptedConfigFetcher : public ServerConfigFetching {
 public:
  struct Call {
    std::string serverId;
    std::optional<std::string> authMode;
    bool refreshCredentials = false;
  };
  platform::Task<ServerConfigFetchResult> fetchServerConfig(std::string serverId, std::optional<std::string>,
                                                            std::optional<std::string>,
                                                            std::optional<std::string> authMode,
                                                            std::optional<std::string>,
                                                            bool refreshCredentials) override {
    // Recorded before an answer is chosen, so requests that end in a failure count too. Of the
    // optional arguments, just the authentication mode is kept for the tests.
    calls.push_back({serverId, authMode, refreshCredentials});
    // The fallback is copied and stays in place, so it can answer any number of requests. A queued
    // answer replaces it once and is then gone.
    ServerConfigFetchResult answer = fallback;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    co_return answer;
  }
  std::vector<Call> calls;
  std::deque<ServerConfigFetchResult> answers;
  ServerConfigFetchResult fallback = ServerConfigFetchResult::ok(kCertificateProfile, std::nullopt, "\"e1\"");
};

// The number ends up in the id: the tests expect "cat-1" for 1 and "cat-2" for 2.
Server catalogueServer(std::size_t n = 1) { return test::ServerCatalogue::catalogueServer(n); }
// This server has the id "srv-2", under which the cache is read below.
Server partnerServer() { return test::ServerCatalogue::server(2); }

// A complete partner answer: a profile that asks for credentials, the "user_pass" mode, and both
// the user name and the password.
ServerConfigFetchResult partnerAnswer(std::string password = "per-server-pw") {
  return ServerConfigFetchResult::ok(kPasswordProfile, std::string("user_pass"), "\"p1\"", std::move(password),
                                     std::string("per-server-user"));
}

// Shared by the test and the running connect. While done is false the attempt is still waiting;
// done with an empty error is success.
struct ConnectOutcome {
  bool done = false;
  std::exception_ptr error;
  std::string text() const { return error ? errorText(error) : ""; }
};

// The failure is turned into a value here, so it reaches the test and does not escape from the
// spawned task. The parameters are held by value because the coroutine outlives the call that
// starts it, and the shared outcome stays alive as long as either side needs it.
platform::Task<void> connectInto(UnifiedVpnService* vpn, Server server, std::shared_ptr<ConnectOutcome> out) {
  auto ran = co_await platform::attempt(vpn->connectVpn(AuthData::nelvoGuest(), std::move(server)));
  // Stored before done is set, so whoever sees done also sees the final error.
  if (!ran) out->error = ran.error();
  out->done = true;
}

class VpnConnectCoordinatorTest : public UnifiedVpnServiceRig {
 protected:
  void SetUp() override {
    UnifiedVpnServiceRig::SetUp();
    // The script is installed before the service starts, so configuration requests from then on
    // are answered by it.
    AppServices::current().authService().setServerFetchers(fetcher, nullptr);
    start();
  }
  // Returns after settling, without waiting for the connect to end. A refused attempt is already
  // done at this point, while an admitted one stands in its prepare pause and needs pastPrepare()
  // to go on.
  std::shared_ptr<ConnectOutcome> connect(Server server) {
    auto out = std::make_shared<ConnectOutcome>();
    platform::spawn(connectInto(&service(), std::move(server), out));
    settle();
    return out;
  }
  // Runs the pipeline past its "prepare" pause to the engine start.
  void pastPrepare() {
    // Taken from the coordinator's constant, so the tests follow a changed pause. The
    // configuration request also lies behind this pause: a cancel during it leaves no request at
    // all.
    advance(VpnConnectCoordinator::kPreparePause);
    settle();
  }
  // Counts journal entries that equal the whole text, not those that contain it.
  int count(const std::string& entry) {
    return static_cast<int>(std::count(engine->journal.begin(), engine->journal.end(), entry));
  }
  // Kept here as well as in the authentication service, so a test can change the script and read
  // the requests while the service uses it.
  std::shared_ptr<ScriptedConfigFetcher> fetcher = std::make_shared<ScriptedConfigFetcher>();
};

TEST_F(VpnConnectCoordinatorTest, ACatalogueServerStartsWithoutCredentialsAndTheCommitOfConnectedEndsTheWait) {
  auto out = connect(catalogueServer());
  EXPECT_EQ(runtime().stage, VpnStage::prepare);
  EXPECT_TRUE(env.services().locks().isOperationActive("connect_vpn"));
  pastPrepare();
  // Asserted, not merely expected, because the next line takes the first element.
  ASSERT_EQ(engine->started.size(), 1u);
  const VpnConfig& given = engine->started[0];
  EXPECT_EQ(given.config, kCertificateProfile);
  EXPECT_EQ(given.username, "");
  EXPECT_EQ(given.password, "");
  EXPECT_EQ(given.serverId, "cat-1");
  ASSERT_EQ(fetcher->calls.size(), 1u);
  // A catalogue request names no authentication mode, whereas a partner request asks for
  // "user_pass".
  EXPECT_EQ(fetcher->calls[0].authMode, std::nullopt);
  EXPECT_FALSE(out->done);

  // No clock movement: the commit of "connected" wakes the wait by itself.
  stage("connected");
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error) << out->text();
  EXPECT_EQ(runtime().connectionState, S::connected);
  EXPECT_FALSE(env.services().locks().isOperationActive("connect_vpn"));
  ASSERT_TRUE(runtime().connectionFlow);
  EXPECT_EQ(runtime().connectionFlow->details["serverId"], "cat-1");
  EXPECT_TRUE(logged("partner=false"));
  // The closing bracket is part of the match, so a longer mode name with the same beginning would
  // not pass.
  EXPECT_TRUE(logged("authMode=cert_or_key_auth)"));
}

// The main screen's cancel (a forced "user_cancel" disconnect) at two points
// of an attempt: the connect ends without failure and the state stays
// disconnected, never error, although the finished disconnection has
// already cleared the cancel flag when the pipeline looks.
struct CancelCase {
  std::string name;
  bool afterEngineStart;
  // Serves for the configuration requests too, since both numbers are 0 before the pause ends and
  // 1 after the engine start.
  int starts;
  std::string logLine;
};

// Lets the test framework print the case by name instead of dumping its bytes.
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class CancelTest : public VpnConnectCoordinatorTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, EndsTheAttemptWithoutFailure) {
  const auto& c = GetParam();
  auto out = connect(catalogueServer());
  if (c.afterEngineStart) pastPrepare();
  // Runs the disconnect to its end before the clock moves again, so the pipeline meets a finished
  // cancel.
  platform::runTask(service().disconnectVpn(true, std::string("user_cancel")));
  // For the early case this ends the pause in which the attempt is still held, giving the pipeline
  // its chance to notice the cancel. For the late case the pause is already over and time merely
  // passes.
  pastPrepare();
  advance(std::chrono::seconds(1));
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error) << out->text();
  EXPECT_EQ(count("startVpn"), c.starts);
  EXPECT_EQ(static_cast<int>(fetcher->calls.size()), c.starts);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
  EXPECT_FALSE(runtime().lastError);
  EXPECT_FALSE(env.services().locks().isOperationActive("connect_vpn"));
  EXPECT_TRUE(logged(c.logLine));
}

INSTANTIATE_TEST_SUITE_P(Points, CancelTest,
                         ::testing::Values(CancelCase{"DuringThePreparePause", false, 0, "cancelled during prepare"},
                                           CancelCase{"DuringTheWait", true, 1, "Connect wait: user cancelled"}),
                         [](const auto& param) { return param.param.name; });

TEST_F(VpnConnectCoordinatorTest, ADeniedStageFailsTheConnectWithItsReasonAndSetsTheErrorState) {
  auto out = connect(catalogueServer());
  pastPrepare();
  stage("denied");
  ASSERT_TRUE(out->done);
  ASSERT_TRUE(out->error);
  // The state machine names the denial before the wait reads it.
  EXPECT_EQ(out->text(), "VPN connect failed: VPN permission denied");
  EXPECT_EQ(runtime().lastError, "VPN permission denied");
  EXPECT_EQ(runtime().connectionState, S::error);
  EXPECT_FALSE(env.services().locks().isOperationActive("connect_vpn"));
  EXPECT_EQ(count("startVpn"), 1);  // a denial is no stale-configuration failure
}

TEST_F(VpnConnectCoordinatorTest, ATlsFailureDownloadsTheProfileAfreshAndRunsOnceMore) {
  // One entry is used up by each engine start, so both the first run and the retry fail.
  engine->startFailures = {"TLS handshake failed", "TLS handshake failed"};
  auto out = connect(catalogueServer());
  pastPrepare();
  // The retry runs inside the same lock, with a forced download.
  EXPECT_TRUE(env.services().locks().isOperationActive("connect_vpn"));
  // The retry goes through the prepare pause again, so a second step is needed to reach its engine
  // start.
  pastPrepare();
  ASSERT_TRUE(out->done);
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->text(), "TLS handshake failed");  // the first error, not the retry's
  EXPECT_EQ(count("startVpn"), 2);
  // Two requests show that the retry did not reuse the profile stored by the first run.
  EXPECT_EQ(fetcher->calls.size(), 2u);
  EXPECT_TRUE(runtime().staleConfigRetryUsed);
  EXPECT_TRUE(logged("Connect retry with fresh config failed: TLS handshake failed"));
  EXPECT_EQ(runtime().connectionState, S::error);
}

TEST_F(VpnConnectCoordinatorTest, ARetryThatConnectsCompletesTheConnect) {
  engine->startFailures = {"TLS handshake failed"};
  // The second profile differs by one added line. Finding that line in the second start proves
  // that the engine got the fresh download and not the stored copy. The failed first start is in
  // the list as well, hence two entries.
  fetcher->answers = {ServerConfigFetchResult::ok(kCertificateProfile, std::nullopt, "\"e1\""),
                      ServerConfigFetchResult::ok(kCertificateProfile + "# renewed\n", std::nullopt, "\"e2\"")};
  auto out = connect(catalogueServer());
  pastPrepare();
  pastPrepare();
  ASSERT_EQ(engine->started.size(), 2u);
  EXPECT_EQ(engine->started[1].config, kCertificateProfile + "# renewed\n");
  stage("connected");
  ASSERT_TRUE(out->done);
  EXPECT_FALSE(out->error) << out->text();
  EXPECT_EQ(runtime().connectionState, S::connected);
}

TEST_F(VpnConnectCoordinatorTest, AMissingConfigurationIsNotRetried) {
  // Set as the fallback, so an unwanted retry would get the same answer and show up as a second
  // request.
  fetcher->fallback = ServerConfigFetchResult::failure(404, "Server not found", std::nullopt);
  auto out = connect(catalogueServer());
  pastPrepare();
  ASSERT_TRUE(out->done);
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->text(), "Failed to get server configuration for " + catalogueServer().name);
  EXPECT_EQ(fetcher->calls.size(), 1u);
  EXPECT_FALSE(runtime().staleConfigRetryUsed);
  EXPECT_EQ(count("startVpn"), 0);
  EXPECT_EQ(runtime().lastError, "Failed to get server configuration for " + catalogueServer().name);
  EXPECT_EQ(runtime().connectionState, S::error);
}

// The download itself succeeds here. The refusal comes from comparing the profile with the
// credentials at hand, and it must come before the engine start, which the zero count confirms.
TEST_F(VpnConnectCoordinatorTest, ACatalogueProfileThatAsksForCredentialsIsRefusedBeforeTheEngine) {
  fetcher->fallback = ServerConfigFetchResult::ok(kPasswordProfile, std::nullopt, "\"e1\"");
  auto out = connect(catalogueServer());
  pastPrepare();
  ASSERT_TRUE(out->done);
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->text(), "VPN username and password are required for this profile.");
  EXPECT_EQ(count("startVpn"), 0);
}

TEST_F(VpnConnectCoordinatorTest, ARefusalWhileAnotherAttemptRunsLeavesThatAttemptAlone) {
  auto first = connect(catalogueServer());
  pastPrepare();
  ASSERT_EQ(count("startVpn"), 1);

  // A second connect while the first waits: the state refuses it.
  auto second = connect(catalogueServer(2));
  ASSERT_TRUE(second->done);
  ASSERT_TRUE(second->error);
  EXPECT_EQ(second->text(),
            "VPN connection is already in progress. Please wait for the current connection attempt to complete.");
  // A refusal must not run the clean-up of a failed attempt, because killing the engine or
  // releasing the lock would hit the first connect.
  EXPECT_EQ(engine->forceKills, 0);
  EXPECT_TRUE(env.services().locks().isOperationActive("connect_vpn"));
  EXPECT_FALSE(first->done);
  // The target server is already stored while its attempt waits, so the refused connect to "cat-2"
  // must not overwrite it.
  EXPECT_EQ(runtime().connectedServer->id, "cat-1");

  stage("connected");
  ASSERT_TRUE(first->done);
  EXPECT_FALSE(first->error) << first->text();
}

TEST_F(VpnConnectCoordinatorTest, AConnectRefusedByTheHeldLockStopsNothing) {
  test::HeldLock held(env.services().locks(), "connect_vpn");
  settle();
  auto out = connect(catalogueServer());
  ASSERT_TRUE(out->done);
  ASSERT_TRUE(out->error);
  // Rethrown to check the exception's type and action, which its text alone would not prove. The
  // last handler reports a different type as a test failure.
  try {
    std::rethrow_exception(out->error);
  } catch (const connect::ActionAlreadyActiveException& e) {
    EXPECT_EQ(e.action(), "connect_vpn");
  } catch (...) {
    ADD_FAILURE() << "unexpected failure: " << out->text();
  }
  EXPECT_EQ(engine->forceKills, 0);
  EXPECT_EQ(runtime().connectionState, S::disconnected);
  EXPECT_FALSE(runtime().lastError);
  // The lock belongs to the holder above, so the refused connect must leave it held.
  EXPECT_TRUE(env.services().locks().isOperationActive("connect_vpn"));
}

TEST_F(VpnConnectCoordinatorTest, ATunnelUpForAnotherServerIsSynchronisedButNoSuccessForTheNewOne) {
  auto first = connect(catalogueServer());
  pastPrepare();
  stage("connected");
  // The stage event moves the runtime state, while these two values answer direct questions to the
  // engine. Both have to tell of a tunnel that is up.
  engine->connected = true;
  engine->currentState = "connected";
  ASSERT_TRUE(first->done);

  // The same server counts as success without a second engine start; the start count of 1 at the
  // end covers this call too.
  auto same = connect(catalogueServer());
  ASSERT_TRUE(same->done);
  EXPECT_FALSE(same->error) << same->text();

  auto other = connect(catalogueServer(2));
  ASSERT_TRUE(other->done);
  ASSERT_TRUE(other->error);
  EXPECT_EQ(other->text(),
            "VPN is already connected to another server. Disconnect it before connecting to a different server.");
  EXPECT_EQ(count("startVpn"), 1);
  EXPECT_EQ(count("stopVpn"), 0);
  EXPECT_EQ(engine->forceKills, 0);
  EXPECT_EQ(runtime().connectionState, S::connected);
  EXPECT_EQ(runtime().connectedServer->id, "cat-1");
}

TEST_F(VpnConnectCoordinatorTest, DuringASwitchAConnectIsAdmittedBesideTheDisconnectAndAServingTunnelIsNoRefusal) {
  auto first = connect(catalogueServer());
  pastPrepare();
  stage("connected");
  ASSERT_TRUE(first->done);
  engine->connected = true;
  engine->currentState = "connected";
  // This lock makes the difference from the test before: the same connect to a second server,
  // refused there, ends here without an error.
  test::HeldLock switching(env.services().locks(), "switch_server");
  settle();

  // The tunnel still serves the old server: the switch settles that itself.
  auto serving = connect(catalogueServer(2));
  ASSERT_TRUE(serving->done);
  EXPECT_FALSE(serving->error) << serving->text();

  // The switch's disconnect phase is under way: the connect is admitted.
  engine->connected = false;
  engine->currentState = "disconnected";
  stage("disconnecting");
  ASSERT_EQ(runtime().connectionState, S::disconnecting);
  auto next = connect(catalogueServer(2));
  EXPECT_FALSE(next->done);
  EXPECT_TRUE(env.services().locks().isOperationActive("connect_vpn"));
  // The old tunnel's end arrives while the new attempt is in its prepare pause. It must not end
  // that attempt, which goes on to start "cat-2".
  stage("disconnected");
  pastPrepare();
  ASSERT_EQ(engine->started.size(), 2u);
  EXPECT_EQ(engine->started[1].serverId, "cat-2");
  stage("connected");
  ASSERT_TRUE(next->done);
  EXPECT_FALSE(next->error) << next->text();
  EXPECT_EQ(runtime().connectedServer->id, "cat-2");
}

TEST_F(VpnConnectCoordinatorTest, APartnerServerStartsWithTheAnswersCredentialsAndRotatesThemOnceAfterAuthFailed) {
  fetcher->fallback = partnerAnswer();
  auto out = connect(partnerServer());
  pastPrepare();
  ASSERT_EQ(engine->started.size(), 1u);
  EXPECT_EQ(engine->started[0].username, "per-server-user");
  EXPECT_EQ(engine->started[0].password, "per-server-pw");
  ASSERT_EQ(fetcher->calls.size(), 1u);
  EXPECT_EQ(fetcher->calls[0].authMode, "user_pass");
  EXPECT_FALSE(fetcher->calls[0].refreshCredentials);

  stage("error:auth_failed");
  // The authentication failure is acted on after a wait round, so the clock has to move, unlike
  // for a connected stage.
  advance(VpnConnectCoordinator::kWaitRound);
  // One request with fresh credentials, then the pipeline's own request.
  ASSERT_EQ(fetcher->calls.size(), 3u);
  EXPECT_TRUE(fetcher->calls[1].refreshCredentials);
  EXPECT_FALSE(out->done);
  pastPrepare();
  ASSERT_EQ(engine->started.size(), 2u);
  stage("error:auth_failed");
  advance(VpnConnectCoordinator::kWaitRound);
  advance(VpnConnectCoordinator::kWaitRound);
  ASSERT_TRUE(out->done);
  ASSERT_TRUE(out->error);
  EXPECT_EQ(out->text(), "VPN connect failed: VPN authentication failed");
  // Still three requests: the first one, the one for fresh credentials and the one of the second
  // run. A second authentication failure asks for no further credentials and ends the connect.
  EXPECT_EQ(fetcher->calls.size(), 3u);
  EXPECT_EQ(engine->started.size(), 2u);
  EXPECT_FALSE(env.services().locks().isOperationActive("connect_vpn"));
}

// The partner answers that end a connect before the engine starts.
struct PartnerCase {
  std::string name;
  ServerConfigFetchResult answer;
  // The full text expected from the exception, in the form that the test picks for its type.
  std::string failure;
};

void PrintTo(const PartnerCase& c, std::ostream* os) { *os << c.name; }

class PartnerAnswerTest : public VpnConnectCoordinatorTest, public ::testing::WithParamInterface<PartnerCase> {};

TEST_P(PartnerAnswerTest, EndsTheLoadWithItsFailureAndCachesNothing) {
  fetcher->fallback = GetParam().answer;
  auto& configs = env.services().configCache();
  // The loader is used directly, without the pipeline, but with the same cache and the
  // authentication service that holds the scripted fetcher.
  VpnConnectConfigLoader loader(configs, AppServices::current().authService());
  auto loaded = platform::runTask(platform::attempt(loader.loadForConnect(partnerServer())));
  ASSERT_FALSE(loaded);
  // The partner exceptions are compared by their full text and the general one by its technical
  // details. An exception of another type is not caught here and fails the test.
  std::string text;
  try {
    std::rethrow_exception(loaded.error());
  } catch (const connect::PartnerAccessDeniedException& e) {
    text = e.toString();
  } catch (const connect::PartnerCredentialsUnavailableException& e) {
    text = e.toString();
  } catch (const VpnException& e) {
    text = e.technicalDetails();
  }
  EXPECT_EQ(text, GetParam().failure);
  // A refused answer must leave no profile behind, or a later connect could start from it.
  EXPECT_FALSE(platform::runTask(configs.readConfigContent("srv-2", true)));
}

// A successful status is not enough: a missing password and an empty profile both fail. The text
// of the 401 answer reaches the caller, while the 500 and the partner code on 403 are replaced by
// fixed wordings, so "Server error: 500" does not appear.
INSTANTIATE_TEST_SUITE_P(
    Answers, PartnerAnswerTest,
    ::testing::Values(
        PartnerCase{"UserNameOnly",
                    ServerConfigFetchResult::ok(kPasswordProfile, std::string("user_pass"), std::nullopt, std::nullopt,
                                                std::string("per-server-user")),
                    "PartnerCredentialsUnavailableException: Partner VPN credentials are temporarily unavailable. "
                    "Please try again."},
        PartnerCase{"ServerErrorWithoutCode", ServerConfigFetchResult::failure(500, "Server error: 500", std::nullopt),
                    "VpnException: This server is temporarily unavailable. Please choose another."},
        PartnerCase{"PartnerCodeOn403",
                    ServerConfigFetchResult::failure(403, "No access", std::string("PARTNER_TIER_REQUIRED")),
                    "PartnerAccessDeniedException(partner_access_denied, srv-2)"},
        PartnerCase{"SignInRequired", ServerConfigFetchResult::failure(401, "Sign in required", "sign_in_required"),
                    "VpnException: Sign in required"},
        PartnerCase{"EmptyText", ServerConfigFetchResult::ok("", std::string("user_pass"), std::nullopt,
                                                             std::string("pw"), std::string("user")),
                    "VpnException: Failed to get server configuration for " + partnerServer().name}),
    [](const auto& param) { return param.param.name; });

// The credentials go to the caller in the loaded inputs, while the stored copy keeps the profile
// text alone.
TEST_F(VpnConnectCoordinatorTest, APartnerProfileIsCachedWithoutItsCredentials) {
  fetcher->fallback = partnerAnswer();
  auto& configs = env.services().configCache();
  VpnConnectConfigLoader loader(configs, AppServices::current().authService());
  VpnConnectInputs inputs = platform::runTask(loader.loadForConnect(partnerServer()));
  EXPECT_EQ(inputs.config.username, "per-server-user");
  EXPECT_EQ(inputs.config.password, "per-server-pw");
  EXPECT_EQ(inputs.serverConfig, kPasswordProfile);
  auto cached = platform::runTask(configs.getCachedConfig("srv-2"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->config, kPasswordProfile);
  // A missing password and an empty one are both accepted as not stored.
  EXPECT_EQ(cached->password.value_or(""), "");
  EXPECT_EQ(cached->username.value_or(""), "");
}

TEST(VpnConfigForms, NeitherTheJsonNorTheTextFormCarriesThePassword) {
  VpnConfig c;
  c.name = "Paris";
  c.username = "u";
  c.password = "s3cret-pw";
  c.config = "client\n";
  c.serverId = "cat-1";
  c.serverAlias = "public|FR-1";
  c.countryName = "France";
  const auto j = c.toJson();
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  // The comparison is exact in content and order, so a new key in the JSON form must be added here
  // on purpose. The password is set above but has no key.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "username", "config", "serverId", "serverAlias", "countryName"}));
  // Searching the whole text also finds a password that slipped into the value of another field.
  EXPECT_EQ(j.dump().find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(c.toString().find("s3cret-pw"), std::string::npos);
}

}  // namespace
}  // namespace nelvo::testing_vpn
