#pragma once
// The evidence of one leak test run: which IPv4 and IPv6 address public echo
// services see for this machine, and which resolvers public DNS leak-test
// services saw. Every request records what came back, so that the verdict
// can tell "nothing reachable" from "blocked" and from "answered".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/models/leak_detection_models.h"
#include "core/services/leak/leak_verdict.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/io/http_client.h"

namespace nelvo {

class LeakDetectionProbe {
 public:
  static constexpr const char* kUserAgent = "NelvoVPN-LeakTest/1.0";
  static constexpr platform::Millis kRequestTimeout{10000};
  // Answers longer than this are not read as an address or a resolver list.
  static constexpr std::size_t kMaxBody = 64 * 1024;

  // Requests go through `client`, each bounded by `timeout`.
  explicit LeakDetectionProbe(std::shared_ptr<platform::HttpClient> client,
                              platform::Millis timeout = kRequestTimeout);

  // The IPv4 test: the three IPv4 echo services one after another, judged
  // against the address seen before the tunnel.
  platform::Task<LeakTestResult> testIPv4Leak(std::optional<std::string> preTunnelIpv4);
  platform::Task<LeakTestResult> testIPv6Leak();
  // The DNS test: the two services one after another; the verdict waits for
  // `ipv4Result` (the same run's IPv4 test) and compares with the connected
  // server's address.
  platform::Task<LeakTestResult> testDNSLeak(platform::Completer<LeakTestResult> ipv4Result,
                                             std::optional<std::string> serverAddress);

  // One echo request: an address of `type`, an answer without one, or the
  // failure that kept it from answering.
  platform::Task<LeakRequestOutcome> fetchIpInfo(std::string url, LeakType type);
  // The resolvers one DNS leak-test service lists; empty on any failure.
  platform::Task<std::vector<DnsInfo>> fetchDnsInfo(std::string url);

  // The address a body of an echo service names, when it is of `type`: a JSON
  // object read by IpInfo::fromJson, or the first word of a plain text.
  // Throws what the reading throws (a JSON object with a field of the wrong
  // kind, malformed JSON).
  static std::optional<IpInfo> readEchoBody(const std::string& body, LeakType type);
  // The resolvers of a DNS leak-test body; throws on malformed JSON or a
  // "dns_servers" that is neither a list nor null.
  static std::vector<DnsInfo> readDnsBody(const std::string& body);

  // The URLs of the services of this run, in order (paths included).
  static std::vector<std::string> ipv4Urls();
  static std::vector<std::string> ipv6Urls();
  static std::vector<std::string> dnsUrls();
  // False when the build names no DNS leak-test service: the DNS test then
  // ends in "error" as not set up, never in "protected".
  static bool dnsTestSetUp() { return !dnsUrls().empty(); }
  static constexpr const char* kDnsNotSetUp = "no DNS leak-test service is set up";

 private:
  platform::Task<LeakTestResult> testIp(LeakType type, std::optional<std::string> preTunnelIpv4);
  platform::Task<platform::HttpResponse> get(std::string url);

  std::shared_ptr<platform::HttpClient> client_;
  platform::Millis timeout_;
};

}  // namespace nelvo
