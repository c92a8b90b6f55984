/*
 * Runs the three leak tests on demand while the VPN is connected and keeps their results in
 * status_ for listeners. The store listener set up by initialize() follows the connection and
 * clears the results when it drops. performLeakTest() marks the tests as running, starts them on a
 * shared probe, waits for three completers and writes the results back, unless the service is gone
 * or a reconnect made them stale. The counter resets_ links the two paths: a reset raises it, and
 * a running test compares it with the value from its start.
 */
#include "core/services/leak/leak_detection_service.h"

#include "core/events/app_event_bus.h"
#include "core/events/app_events.h"
#include "core/services/leak/leak_detection_probe.h"
#include "core/services/leak/leak_ip_address.h"
#include "core/services/vpn/vpn_connection_state_store.h"
#include "core/utils/dev_trace.h"
#include "core/utils/text_utils.h"
#include "platform/async/completer.h"
#include "platform/async/spawn.h"

namespace nelvo {

namespace {

constexpr const char* kLeakServiceTraceSource = "LeakDetectionService";

void leakServiceTrace(const std::string& line) {
  devTrace("\xF0\x9F\x94\x8D " + line, kLeakServiceTraceSource);
}

// Runs `task` and hands its result to `into` (every probe test always ends
// with a result; a failure still becomes one).
// `probe` keeps the probe of `task` alive until it ends.
platform::Task<void> leakResultInto(std::shared_ptr<LeakDetectionProbe> probe, platform::Task<LeakTestResult> task,
                                    LeakType type, platform::Completer<LeakTestResult> into) {
  std::optional<LeakTestResult> result;
  std::string why;
  try {
    LeakTestResult got = co_await std::move(task);
    result = std::move(got);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown failure";
  }
  // The result is still empty only if the task threw. The completer must be completed in that case
  // too, since the DNS test waits on the IPv4 one and performLeakTest on all three.
  if (!result) result = LeakTestResult::failed(type, why);
  into.complete(std::move(*result));
  probe.reset();
}

}  // namespace

LeakDetectionService::LeakDetectionService(Dependencies dependencies)
    : deps_(std::move(dependencies)), client_([] {
        platform::HttpClientOptions options;
        options.userAgent = LeakDetectionProbe::kUserAgent;
        return std::make_shared<platform::HttpClient>(options);
      }()) {}

LeakDetectionService::~LeakDetectionService() {
  *alive_ = false;
  dispose();
}

// Hides the base method so that calls from this class fall silent after dispose().
void LeakDetectionService::notifyListeners() {
  if (disposed_) return;
  ChangeNotifier::notifyListeners();
}

void LeakDetectionService::initialize() {
  if (disposed_) return;
  leakServiceTrace("LeakDetectionService initialized");
  // A repeated call adds no second listener. The listener captures this, so dispose() has to drop
  // the subscription.
  if (!storeSubscription_.active() && deps_.store)
    storeSubscription_ = deps_.store->addListener([this] { _updateVpnConnectionStatus(); });
  // Reads the state once directly, as the tunnel may already be up before the listener hears of a
  // change.
  _updateVpnConnectionStatus();
}

void LeakDetectionService::_updateVpnConnectionStatus() {
  const bool connected = deps_.store && deps_.store->isConnected();
  // Store changes that leave the connection as it was stop here, so they neither notify nor clear
  // results.
  if (connected == status_.isVpnConnected) return;
  status_.isVpnConnected = connected;
  notifyListeners();
  if (!connected) _resetTestResults();
}

void LeakDetectionService::_resetTestResults() {
  ++resets_;
  LeakProtectionStatus fresh = LeakProtectionStatus::initial();
  // The fresh status replaces the connection flag as well, so the current one is carried over.
  fresh.isVpnConnected = status_.isVpnConnected;
  status_ = fresh;
  notifyListeners();
}

// Built on first use and then shared between runs. It needs client_, which dispose() drops.
std::shared_ptr<LeakDetectionProbe> LeakDetectionService::probe() {
  if (!probe_) probe_ = std::make_shared<LeakDetectionProbe>(client_, deps_.requestTimeout);
  return probe_;
}

platform::Task<void> LeakDetectionService::performLeakTest() {
  if (disposed_ || !status_.isVpnConnected) {
    leakServiceTrace("Cannot perform leak test - VPN not connected");
    co_return;
  }
  leakServiceTrace("Starting comprehensive leak test");
  status_.ipv4Result = LeakTestResult::testing(LeakType::ipv4);
  status_.ipv6Result = LeakTestResult::testing(LeakType::ipv6);
  status_.dnsResult = LeakTestResult::testing(LeakType::dns);
  status_.lastTestTime = WallTimes::now();
  notifyListeners();

  // Taken before the first wait. If it is 2 here and the tunnel drops and returns during the test,
  // resets_ is 3 at the end and the results are discarded.
  const std::uint64_t resetsAtStart = resets_;
  std::optional<std::string> preTunnel = deps_.preTunnelIpv4 ? deps_.preTunnelIpv4() : std::nullopt;
  std::optional<std::string> server = deps_.connectedServerAddress ? deps_.connectedServerAddress() : std::nullopt;
  std::weak_ptr<bool> alive = alive_;

  // The three tests start together; the DNS verdict waits for the IPv4 one.
  platform::Completer<LeakTestResult> ipv4Done;
  platform::Completer<LeakTestResult> ipv6Done;
  platform::Completer<LeakTestResult> dnsDone;
  std::shared_ptr<LeakDetectionProbe> p = probe();
  platform::Task<LeakTestResult> ipv4Test = p->testIPv4Leak(std::move(preTunnel));
  platform::Task<LeakTestResult> ipv6Test = p->testIPv6Leak();
  platform::Task<LeakTestResult> dnsTest = p->testDNSLeak(ipv4Done, std::move(server));
  platform::spawn(leakResultInto(p, std::move(ipv4Test), LeakType::ipv4, ipv4Done));
  platform::spawn(leakResultInto(p, std::move(ipv6Test), LeakType::ipv6, ipv6Done));
  platform::spawn(leakResultInto(p, std::move(dnsTest), LeakType::dns, dnsDone));
  p.reset();
  // The waits run in turn while the tests overlap, so the total is about that of the slowest test
  // and not the sum.
  LeakTestResult ipv4 = co_await ipv4Done.wait();
  LeakTestResult ipv6 = co_await ipv6Done.wait();
  LeakTestResult dns = co_await dnsDone.wait();
  // The weak pointer is checked first, because disposed_ is a member and must not be read once the
  // service is destroyed.
  if (alive.expired() || disposed_) co_return;

  if (resets_ != resetsAtStart && status_.isVpnConnected) {
    // The tunnel went down and came up again while the test ran: its results
    // belong to the earlier connection and are not this one's verdict.
    co_return;
  }
  status_.ipv4Result = std::move(ipv4);
  status_.ipv6Result = std::move(ipv6);
  status_.dnsResult = std::move(dns);
  notifyListeners();
  const LeakTestStatus overall = status_.overallStatus();
  leakServiceTrace("Comprehensive leak test completed: " + toString(overall));
  // Published after the results are stored, so a subscriber that reads the status finds the leak
  // there.
  if (overall == LeakTestStatus::leaking && deps_.bus) {
    std::vector<std::string> names;
    for (LeakType type : status_.leakingTypes()) names.push_back(leakTypeName(type));
    deps_.bus->publish(VpnLeakDetectedEvent(std::move(names)));
  }
}

std::string LeakDetectionService::getDetailedInfo() const {
  std::string lines;
  const auto add = [&lines](const std::string& line) {
    if (!lines.empty()) lines += "\n";
    lines += line;
  };
  // Takes just the first valid IPv4 address, with its country if known; later ones are ignored.
  for (const auto& info : status_.ipv4Result.detectedIps) {
    if (!LeakIpAddress::isIpv4(info.ip)) continue;
    add("IPv4: " + info.ip);
    if (info.country && !info.country->empty()) add("Location: " + *info.country);
    break;
  }
  for (const auto& info : status_.ipv6Result.detectedIps) {
    if (!LeakIpAddress::isIpv6(info.ip)) continue;
    add("IPv6: " + info.ip);
    break;
  }
  if (!status_.dnsResult.detectedDns.empty()) {
    std::string servers;
    for (const auto& resolver : status_.dnsResult.detectedDns) {
      if (!servers.empty()) servers += ", ";
      servers += resolver.server;
    }
    add("DNS: " + servers);
  }
  return text::trim(lines);
}

// Does nothing on a second call, so the destructor may follow an explicit call. A running test
// keeps its probe, and through it the client, until it ends.
void LeakDetectionService::dispose() {
  if (disposed_) return;
  disposed_ = true;
  storeSubscription_.reset();
  probe_.reset();
  client_.reset();
}

}  // namespace nelvo
