/*
 * Checks how services are put in order, started and stopped, and how the registry on top of that
 * behaves before, during and after start-up. Fake services write their steps to a shared journal,
 * from which the order can be read, and captured trace lines show what was reported. Start times
 * are delays on a virtual clock, so time-outs of minutes need no real waiting. The registry tests
 * swap in phases that can register one fake VPN service or fail early.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/exceptions/app_exception.h"
#include "core/services/foundation/app_service_registry.h"
#include "core/services/foundation/async_operation_manager.h"
#include "core/services/foundation/service_lifecycle_manager.h"
#include "core/utils/dev_trace.h"
#include "platform/async/delay.h"
#include "platform/async/run.h"
#include "tests/fakes/app_test_env.h"

namespace nelvo {
using namespace nelvo::platform;
using namespace std::chrono_literals;

namespace {

struct Journal {
  std::vector<std::string> events;
};

// Writes start on entry and started on success, so a journal holding the first without the second
// means a start that failed or is still running. The journal is not owned and has to outlive the
// service's last step.
class FakeService : public BaseManagedService {
 public:
  FakeService(std::string name, ServicePriority p, ServiceType type, std::vector<ServiceType> deps, Journal* j,
              Millis startTime = 0ms, bool failStart = false, bool failDispose = false)
      : BaseManagedService(name, p, std::move(type), std::move(deps)),
        journal_(j),
        startTime_(startTime),
        failStart_(failStart),
        failDispose_(failDispose) {}

 protected:
  Task<void> performInitialization() override {
    journal_->events.push_back("start " + metadata().name);
    if (startTime_.count() > 0) co_await delay(startTime_);
    if (failStart_) throw std::runtime_error("cannot start");
    journal_->events.push_back("started " + metadata().name);
  }
  Task<void> performDisposal() override {
    // Noted before the throw, so failed disposals are counted as well.
    journal_->events.push_back("dispose " + metadata().name);
    if (failDispose_) throw std::runtime_error("cannot stop");
    co_return;
  }

 private:
  Journal* journal_;
  Millis startTime_;
  bool failStart_, failDispose_;
};

// Empty tag types: services are registered by type, so each fake needs one of its own.
struct VpnT {};
struct WindowT {};
struct CacheT {};
struct OtherT {};

class LifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setDevTraceSink([this](const std::string&, const std::string& line) { trace.push_back(line); });
  }
  void TearDown() override { setDevTraceSink(nullptr); }
  // The registry runs `phases` at its next start.
  void usePhases(std::unique_ptr<ServiceRegistryPhases> phases) { env.services().registry().phases = std::move(phases); }
  bool traced(const std::string& needle) const {
    for (const auto& l : trace)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  ScopedVirtualClock clock;
  nelvo::test::AppTestEnv env;
  Journal journal;
  std::vector<std::string> trace;
  // Declared after env, so the test environment exists when this reference is taken.
  ServiceLifecycleManager& mgr = AppServices::current().lifecycleManager();
};

TEST_F(LifecycleTest, OrderFollowsPriorityThenDependenciesAndDisposalReverses) {
  mgr.registerService<WindowT>(std::make_shared<FakeService>("Window", ServicePriority::low, ServiceType::of<WindowT>(),
                                                              std::vector<ServiceType>{}, &journal));
  mgr.registerService<CacheT>(std::make_shared<FakeService>("Cache", ServicePriority::low, ServiceType::of<CacheT>(),
                                                             std::vector<ServiceType>{}, &journal));
  // Vpn has high priority and would go first, but it depends on Cache, which is pulled ahead
  // despite its low priority. OtherT is not registered and is passed over. Window, though
  // registered first, comes last.
  mgr.registerService<VpnT>(std::make_shared<FakeService>(
      "Vpn", ServicePriority::high, ServiceType::of<VpnT>(),
      std::vector<ServiceType>{ServiceType::of<CacheT>(), ServiceType::of<OtherT>()}, &journal));
  runTask(mgr.initializeAll());
  EXPECT_EQ(mgr.startOrderNames(), (std::vector<std::string>{"Cache", "Vpn", "Window"}));
  EXPECT_TRUE(traced("Service initialization order: Cache → Vpn → Window"));
  runTask(mgr.disposeAll());
  // The starts are in the journal too, so the comparison takes just its last three entries.
  EXPECT_EQ(std::vector<std::string>(journal.events.end() - 3, journal.events.end()),
            (std::vector<std::string>{"dispose Window", "dispose Vpn", "dispose Cache"}));
}

TEST_F(LifecycleTest, SlowStartTimesOutTheNextStartsAtOnceAndTheSlowOneFinishesLater) {
  auto slow = std::make_shared<FakeService>("Slow", ServicePriority::high, ServiceType::of<VpnT>(),
                                            std::vector<ServiceType>{}, &journal, 31000ms);
  mgr.registerService<VpnT>(slow);
  mgr.registerService<WindowT>(std::make_shared<FakeService>("Window", ServicePriority::low, ServiceType::of<WindowT>(),
                                                              std::vector<ServiceType>{}, &journal));
  runTask(mgr.initializeAll());
  // Slow needs 31 s and is given up after 30 s. Window has no delay, so the clock has not moved on
  // since.
  EXPECT_EQ(clock->monotonicNow(), 30000ms);
  EXPECT_TRUE(traced("Failed to initialize Slow: [ServiceInitializationException] [INIT_TIMEOUT] Service initialization timeout"));
  EXPECT_TRUE(traced("Some optional services failed to initialize: Slow"));
  EXPECT_EQ(journal.events.back(), "started Window");
  clock->advance(2000ms);
  // At 32 s the abandoned start has ended by itself, and its result still counts.
  EXPECT_EQ(slow->metadata().state, ServiceState::initialized);
  // The same service, built and registered for VpnT, is refused under OtherT.
  EXPECT_THROW(mgr.registerService<OtherT>(slow), std::logic_error);
}

TEST_F(LifecycleTest, DependencyCycleIsRefused) {
  mgr.registerService<VpnT>(std::make_shared<FakeService>("A", ServicePriority::high, ServiceType::of<VpnT>(),
                                                           std::vector<ServiceType>{ServiceType::of<CacheT>()}, &journal));
  mgr.registerService<CacheT>(std::make_shared<FakeService>("B", ServicePriority::low, ServiceType::of<CacheT>(),
                                                             std::vector<ServiceType>{ServiceType::of<VpnT>()}, &journal));
  try {
    runTask(mgr.initializeAll());
    FAIL() << "a cycle must be refused";
  } catch (const ServiceException& e) {
    // Compares the beginning alone, as which of the two services gets named is left open.
    EXPECT_EQ(e.message().rfind("Circular dependency detected for service ", 0), 0u);
  }
  // The order is settled before the first start, so a cycle leaves no service half started.
  EXPECT_TRUE(journal.events.empty());
}

TEST_F(LifecycleTest, BaseServiceStateMachine) {
  auto failing = std::make_shared<FakeService>("F", ServicePriority::low, ServiceType::of<OtherT>(),
                                               std::vector<ServiceType>{}, &journal, 0ms, true, true);
  EXPECT_THROW(runTask(failing->initialize()), std::runtime_error);
  EXPECT_EQ(failing->metadata().state, ServiceState::failed);
  EXPECT_EQ(failing->metadata().health, ServiceHealth::critical);
  EXPECT_THROW(runTask(failing->initialize()), std::runtime_error);  // failed may start again
  EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), "start F"), 2);
  runTask(failing->dispose());
  // The disposal error does not reach the caller, but the state stays at disposing, and a second
  // call does not run the disposal again.
  EXPECT_EQ(failing->metadata().state, ServiceState::disposing);
  runTask(failing->dispose());
  EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), "dispose F"), 1);
}

// Stands in for the registry's start-up phases: the cache phase can be made to fail, and the VPN
// phase can register a fake with a chosen start time.
class TestPhases : public ServiceRegistryPhases {
 public:
  explicit TestPhases(Journal* j, bool failCaches, bool registerVpn, Millis vpnStart)
      : journal(j), failCaches(failCaches), registerVpn(registerVpn), vpnStart(vpnStart) {}
  Task<void> cachePhase(ServiceLocator&) override {
    if (failCaches) throw std::runtime_error("cache start failed");
    co_return;
  }
  Task<void> vpnPhase(ServiceLocator& locator, ServiceLifecycleManager& lifecycle) override {
    if (registerVpn) {
      auto vpn = std::make_shared<FakeService>("Vpn", ServicePriority::high, ServiceType::of<VpnT>(),
                                               std::vector<ServiceType>{}, journal, vpnStart);
      // The locator holds the object that lookups return, while the lifecycle manager holds the
      // service that gets started; both go by VpnT.
      locator.registerSingleton<VpnT>(std::make_shared<VpnT>());
      lifecycle.registerService<VpnT>(vpn);
      vpnService = vpn;
    }
    co_return;
  }
  std::optional<ServiceType> coreVpnServiceType() const override { return ServiceType::of<VpnT>(); }
  Journal* journal;
  bool failCaches, registerVpn;
  Millis vpnStart;
  std::shared_ptr<FakeService> vpnService;
};

struct TapAdapterService {};
template <int N>
struct SlowT {};

TEST_F(LifecycleTest, RegistryLookupsBeforeDuringAndAfterStartUp) {
  EXPECT_EQ(AppServiceRegistry::tryGetService<VpnT>(), nullptr);
  usePhases(std::make_unique<TestPhases>(&journal, false, true, 10ms));
  bool checkedDuring = false;
  // Fires at 5 ms, halfway through the fake VPN's 10 ms start, to look up a service while start-up
  // is under way.
  Timer during = Timer::oneShot(5ms, [&] {
    try {
      AppServiceRegistry::getService<VpnT>();
    } catch (const ServiceException& e) {
      checkedDuring = e.message() == "Service registry not initialized" && e.code() == std::string("SERVICE_ERROR");
    }
  });
  runTask(AppServiceRegistry::initialize());
  EXPECT_TRUE(checkedDuring);
  EXPECT_NE(AppServiceRegistry::getService<VpnT>(), nullptr);
  EXPECT_FALSE(AppServiceRegistry::hasService<TapAdapterService>());
  try {
    AppServiceRegistry::getService<TapAdapterService>();
    FAIL();
  } catch (const ServiceException& e) {
    EXPECT_EQ(e.message(), "Service of type TapAdapterService is not registered");
  }
  runTask(AppServiceRegistry::dispose());
  EXPECT_THROW(AppServiceRegistry::getService<VpnT>(), ServiceException);
  // Disposal ends lookups but leaves the registration, which is what hasService answers.
  EXPECT_TRUE(AppServiceRegistry::hasService<VpnT>());
}

TEST_F(LifecycleTest, OverallOverrunEntersDegradedModeButCacheFailureFailsStartUp) {
  usePhases(std::make_unique<TestPhases>(&journal, false, true, 0ms));
  // A 31 s service alone cannot overrun 120 s; four of them can.
  std::vector<ServiceType> types = {ServiceType::of<SlowT<0>>(), ServiceType::of<SlowT<1>>(),
                                    ServiceType::of<SlowT<2>>(), ServiceType::of<SlowT<3>>()};
  // Each start is given up after 30 s, so the four in a row use 4 × 30 = 120 s, the whole start-up
  // limit. The VPN fake adds nothing with its 0 ms.
  for (const auto& t : types)
    mgr.registerService(t, std::make_shared<FakeService>(t.name, ServicePriority::low, t, std::vector<ServiceType>{},
                                                          &journal, 31000ms));
  runTask(AppServiceRegistry::initialize());
  EXPECT_TRUE(AppServiceRegistry::initialized());
  EXPECT_EQ(clock->monotonicNow(), 120000ms);
  // The overrun does not stop the start under way (the last one began at
  // 90 s): it still ends, at 121 s.
  const std::string lastStarted = "started " + types[3].name;
  EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), lastStarted), 0);
  // Takes the clock to 125 s, past the end of the last start at 121 s.
  runLoopFor(5000ms);
  EXPECT_EQ(std::count(journal.events.begin(), journal.events.end(), lastStarted), 1);

  // The second half starts afresh. A new registry state drops the phases too, so they are set
  // again, and the reset keeps the slow services from being started once more.
  env.services().registry() = AppServiceRegistry::State{};
  mgr.resetForTesting();
  usePhases(std::make_unique<TestPhases>(&journal, true, true, 0ms));
  // The cache error reaches the caller as a runtime_error, and the VPN phase has not registered
  // anything by then.
  EXPECT_THROW(runTask(AppServiceRegistry::initialize()), std::runtime_error);
  EXPECT_FALSE(AppServiceRegistry::hasService<VpnT>());
}

}  // namespace

}  // namespace nelvo
