/*
 * Asks echo and DNS leak-test services over HTTP what they see of this machine and turns the
 * answers into a LeakTestResult for a test. The IPv4 and IPv6 tests share testIp, which walks the
 * URLs in order, gets outcomes from fetchIpInfo and passes them to LeakVerdict. The DNS test
 * gathers resolvers through fetchDnsInfo, then waits for the IPv4 result of the same run before it
 * judges. The static body readers may throw, and the fetch methods turn malformed JSON into
 * unusable or empty answers. The request and test methods are coroutines that use the members, so
 * the probe must outlive their tasks.
 */
#include "core/services/leak/leak_detection_probe.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "core/constants/app_constants.h"
#include "core/services/leak/leak_ip_address.h"
#include "core/utils/dev_trace.h"
#include "core/utils/text_utils.h"
#include "platform/async/attempt.h"
#include "platform/async/errors.h"

namespace nelvo {

namespace {

constexpr const char* kLeakTraceSource = "LeakDetectionProbe";

void leakTrace(const std::string& line) { devTrace("\xF0\x9F\x94\x8D " + line, kLeakTraceSource); }

// Rethrows the stored exception to reach its text. The pointer must not be null, as rethrowing a
// null one is undefined; the callers here pass an error only after an attempt has failed.
std::string leakFailureText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// The names the developer trace uses for the services, by test and order.
const char* const kLeakIpv4Names[] = {"ipv4-echo-1", "ipv4-echo-2", "ipv4-echo-3"};
const char* const kLeakIpv6Names[] = {"ipv6-echo-1", "ipv6-echo-2", "ipv6-echo-3"};
const char* const kLeakDnsNames[] = {"dns-leak-1", "dns-leak-2"};
// A path belongs to the base URL at the same position, so reordering the configured bases means
// reordering this table too. Its length also caps how many bases are used.
const char* const kLeakIpv4Paths[] = {"/?format=json", "/.json", "/"};
const char* const kLeakIpv6Paths[] = {"/json/", "/?format=json", "/.json"};
const char* const kLeakDnsPaths[] = {"/json/", "/dnsleak"};

// Joins bases and paths by position and stops at the shorter list. With 3 paths, 2 bases give 2
// URLs and a fourth base is ignored; no bases give an empty list.
template <std::size_t N>
std::vector<std::string> leakUrls(const std::vector<std::string>& bases, const char* const (&paths)[N]) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < bases.size() && i < N; ++i) out.push_back(bases[i] + paths[i]);
  return out;
}

std::string leakName(LeakType type, std::size_t index) {
  const char* const* names = type == LeakType::ipv4 ? kLeakIpv4Names : type == LeakType::ipv6 ? kLeakIpv6Names : kLeakDnsNames;
  // The counts must match the name tables above, or the lookup would read past their end. An index
  // beyond them gets a one-based fallback: index 2 of the DNS test gives "endpoint-3".
  const std::size_t count = type == LeakType::dns ? 2 : 3;
  return index < count ? names[index] : "endpoint-" + std::to_string(index + 1);
}

// testIp calls this with ipv4 or ipv6 only, so whatever is not ipv4 is labelled IPv6.
const char* leakFamilyLabel(LeakType type) { return type == LeakType::ipv4 ? "IPv4" : "IPv6"; }

}  // namespace

LeakDetectionProbe::LeakDetectionProbe(std::shared_ptr<platform::HttpClient> client, platform::Millis timeout)
    : client_(std::move(client)), timeout_(timeout) {}

std::vector<std::string> LeakDetectionProbe::ipv4Urls() {
  return leakUrls(AppConstants::leakTestEndpoints().ipv4Echo, kLeakIpv4Paths);
}
std::vector<std::string> LeakDetectionProbe::ipv6Urls() {
  return leakUrls(AppConstants::leakTestEndpoints().ipv6Echo, kLeakIpv6Paths);
}
std::vector<std::string> LeakDetectionProbe::dnsUrls() {
  return leakUrls(AppConstants::leakTestEndpoints().dnsLeak, kLeakDnsPaths);
}

// The URL is taken by value so that the coroutine frame owns it while the request is pending. The
// timeout counts per request: three echo services at the default 10 s can hold up one address test
// for about 30 s.
platform::Task<platform::HttpResponse> LeakDetectionProbe::get(std::string url) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  request.headers = {{"User-Agent", kUserAgent}};
  request.timeout = timeout_;
  platform::HttpResponse response = co_await client_->send(std::move(request));
  co_return response;
}

std::optional<IpInfo> LeakDetectionProbe::readEchoBody(const std::string& body, LeakType type) {
  const std::string trimmed = text::trim(body);
  // The limit applies to the trimmed text, so blanks around a short answer do not count against
  // it.
  if (trimmed.empty() || trimmed.size() > kMaxBody) return std::nullopt;
  if (trimmed.front() == '{') {
    const nlohmann::json answer = nlohmann::json::parse(trimmed);
    if (!answer.is_object()) return std::nullopt;
    IpInfo info = IpInfo::fromJson(answer, type);
    // An address of the other family is no answer to this test and is dropped, even though the
    // JSON was well formed.
    if (!LeakIpAddress::matchesFamily(info.ip, type)) return std::nullopt;
    return info;
  }
  // For a one-word body the search returns npos, and substr(0, npos) keeps the whole text.
  // Otherwise the cut is at the first blank, so a note after the address is ignored.
  const std::size_t end = trimmed.find_first_of(" \t\r\n\f\v");
  const std::string word = text::trim(trimmed.substr(0, end));
  if (!LeakIpAddress::matchesFamily(word, type)) return std::nullopt;
  IpInfo info;
  info.ip = word;
  info.type = type;
  return info;
}

std::vector<DnsInfo> LeakDetectionProbe::readDnsBody(const std::string& body) {
  std::vector<DnsInfo> out;
  // Measured before parsing, so an oversized body costs no JSON work and reads as no resolvers. An
  // empty body passes this check and throws in the parser.
  if (body.size() > kMaxBody) return out;
  const nlohmann::json answer = nlohmann::json::parse(body);
  if (!answer.is_object()) return out;
  // This key takes precedence: once it exists, even as null or an empty list, "dns" is not looked
  // at.
  if (const auto it = answer.find("dns_servers"); it != answer.end()) {
    if (it->is_null()) return out;
    if (!it->is_array()) throw LeakModelParseError("\"dns_servers\" is not a list");
    // Strings and objects may be mixed, and entries of other kinds are skipped: ["a", 7, "b"]
    // gives two resolvers.
    for (const auto& entry : *it) {
      if (entry.is_string()) {
        DnsInfo info;
        info.server = entry.get<std::string>();
        out.push_back(std::move(info));
      } else if (entry.is_object()) {
        out.push_back(DnsInfo::fromJson(entry));
      }
    }
    return out;
  }
  // The fallback key holds one string or a list. Of a list just the strings count, so objects are
  // skipped here, unlike under "dns_servers".
  if (const auto it = answer.find("dns"); it != answer.end()) {
    if (it->is_string()) {
      DnsInfo info;
      info.server = it->get<std::string>();
      out.push_back(std::move(info));
    } else if (it->is_array()) {
      for (const auto& entry : *it)
        if (entry.is_string()) {
          DnsInfo info;
          info.server = entry.get<std::string>();
          out.push_back(std::move(info));
        }
    }
  }
  return out;
}

platform::Task<LeakRequestOutcome> LeakDetectionProbe::fetchIpInfo(std::string url, LeakType type) {
  platform::Task<platform::HttpResponse> sending = get(url);
  platform::Attempt<platform::HttpResponse> sent = co_await platform::attempt(std::move(sending));
  if (!sent) {
    leakTrace("Failed to fetch IP info from " + url + ": " + leakFailureText(sent.error()));
    LeakRequestOutcome::Failure failure = LeakRequestOutcome::Failure::other;
    // Rethrown so that the exception's type can pick the failure kind; a transport error passes on
    // its own kind through failureOf.
    try {
      std::rethrow_exception(sent.error());
    } catch (const platform::HttpTimeoutError&) {
      failure = LeakRequestOutcome::Failure::timedOut;
    } catch (const platform::HttpTransportError& e) {
      failure = LeakRequestOutcome::failureOf(e.kind());
    } catch (...) {
      // Any other failure (a cancelled request) is no answer of a known kind.
      failure = LeakRequestOutcome::Failure::other;
    }
    co_return LeakRequestOutcome::failedWith(failure);
  }
  const platform::HttpResponse& response = sent.value();
  // The service was reached but gave no usable reply, so this counts as an unusable answer and not
  // as a failed request.
  if (response.status != 200) co_return LeakRequestOutcome::unusable();
  std::optional<IpInfo> info;
  try {
    info = readEchoBody(response.body, type);
  } catch (const std::exception& e) {
    leakTrace("Failed to fetch IP info from " + url + ": " + e.what());
    co_return LeakRequestOutcome::unusable();
  }
  if (!info) co_return LeakRequestOutcome::unusable();
  co_return LeakRequestOutcome::echoed(std::move(*info));
}

platform::Task<std::vector<DnsInfo>> LeakDetectionProbe::fetchDnsInfo(std::string url) {
  platform::Task<platform::HttpResponse> sending = get(url);
  platform::Attempt<platform::HttpResponse> sent = co_await platform::attempt(std::move(sending));
  std::vector<DnsInfo> out;
  if (!sent) {
    leakTrace("Failed to fetch DNS info from " + url + ": " + leakFailureText(sent.error()));
    co_return out;
  }
  // The caller cannot tell why a list is empty: a failed request, another status and a body
  // without resolvers look the same to it.
  if (sent.value().status != 200) co_return out;
  try {
    out = readDnsBody(sent.value().body);
  } catch (const std::exception& e) {
    leakTrace("Failed to fetch DNS info from " + url + ": " + e.what());
    out.clear();
  }
  co_return out;
}

// The services are asked one after another, and a success does not end the loop, so the verdict
// sees the answers of the whole list. The address from before the tunnel matters for ipv4 only.
platform::Task<LeakTestResult> LeakDetectionProbe::testIp(LeakType type, std::optional<std::string> preTunnelIpv4) {
  leakTrace(std::string("Testing ") + leakFamilyLabel(type) + " leak...");
  const std::vector<std::string> urls = type == LeakType::ipv4 ? ipv4Urls() : ipv6Urls();
  std::vector<LeakRequestOutcome> outcomes;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    platform::Task<LeakRequestOutcome> asking = fetchIpInfo(urls[i], type);
    platform::Attempt<LeakRequestOutcome> asked = co_await platform::attempt(std::move(asking));
    // An exception that escapes fetchIpInfo adds no outcome, so outcomes can be shorter than urls,
    // and the remaining endpoints are still asked.
    if (!asked) {
      leakTrace(std::string(leakFamilyLabel(type)) + " endpoint " + leakName(type, i) +
                " failed: " + leakFailureText(asked.error()));
      continue;
    }
    // A failed request is traced but still kept below, because the verdict has to know about it.
    if (asked.value().kind == LeakRequestOutcome::Kind::failed)
      leakTrace(std::string(leakFamilyLabel(type)) + " endpoint " + leakName(type, i) + " failed: no answer");
    outcomes.push_back(std::move(asked.value()));
  }
  LeakTestResult result;
  result.type = type;
  // An IPv4 answer that is no public address is no evidence: not listed.
  for (const auto& o : outcomes)
    if (o.kind == LeakRequestOutcome::Kind::address && o.info &&
        (type != LeakType::ipv4 || LeakVerdict::countsAsIpv4Echo(o)))
      result.detectedIps.push_back(*o.info);
  // The verdict reads the full outcomes, not the filtered addresses: with 3 outcomes and 1
  // accepted address, 1 is listed but all 3 are judged.
  result.status = type == LeakType::ipv4 ? LeakVerdict::ipv4(outcomes, preTunnelIpv4) : LeakVerdict::ipv6(outcomes);
  if (result.status == LeakTestStatus::error) result.error = "no conclusive answer from the echo services";
  co_return result;
}

// Turns an exception from testIp into a failed result that carries its text, so the caller gets a
// result either way.
platform::Task<LeakTestResult> LeakDetectionProbe::testIPv4Leak(std::optional<std::string> preTunnelIpv4) {
  platform::Task<LeakTestResult> testing = testIp(LeakType::ipv4, std::move(preTunnelIpv4));
  platform::Attempt<LeakTestResult> tested = co_await platform::attempt(std::move(testing));
  if (tested) co_return std::move(tested.value());
  const std::string why = leakFailureText(tested.error());
  leakTrace("IPv4 leak test error: " + why);
  co_return LeakTestResult::failed(LeakType::ipv4, why);
}

platform::Task<LeakTestResult> LeakDetectionProbe::testIPv6Leak() {
  platform::Task<LeakTestResult> testing = testIp(LeakType::ipv6, std::nullopt);
  platform::Attempt<LeakTestResult> tested = co_await platform::attempt(std::move(testing));
  if (tested) co_return std::move(tested.value());
  const std::string why = leakFailureText(tested.error());
  leakTrace("IPv6 leak test error: " + why);
  co_return LeakTestResult::failed(LeakType::ipv6, why);
}

// Collects the resolvers first and waits for the IPv4 result afterwards, so the two tests can
// overlap. The caller must see that ipv4Result is completed even when the IPv4 test fails, or this
// task never ends.
platform::Task<LeakTestResult> LeakDetectionProbe::testDNSLeak(platform::Completer<LeakTestResult> ipv4Result,
                                                               std::optional<std::string> serverAddress) {
  leakTrace("Testing DNS leak...");
  const std::vector<std::string> urls = dnsUrls();
  if (urls.empty()) leakTrace("DNS leak test not set up: the build names no DNS leak-test service");
  std::vector<DnsInfo> resolvers;
  for (std::size_t i = 0; i < urls.size(); ++i) {
    platform::Task<std::vector<DnsInfo>> asking = fetchDnsInfo(urls[i]);
    platform::Attempt<std::vector<DnsInfo>> asked = co_await platform::attempt(std::move(asking));
    if (!asked) {
      leakTrace("DNS endpoint " + leakName(LeakType::dns, i) + " failed: " + leakFailureText(asked.error()));
      continue;
    }
    // Lists are appended as they come, without removing duplicates: a resolver named by both
    // services appears twice.
    for (auto& r : asked.value()) resolvers.push_back(std::move(r));
  }
  LeakTestResult ipv4 = co_await ipv4Result.wait();
  LeakTestResult result;
  result.type = LeakType::dns;
  result.detectedDns = std::move(resolvers);
  // Reads the list from result, because resolvers was moved into it above and must not be used any
  // more.
  result.status = LeakVerdict::dns(result.detectedDns, serverAddress, ipv4);
  // The text depends on urls, so a missing setup is told apart from services that named no
  // resolver.
  if (result.status == LeakTestStatus::error) result.error = urls.empty() ? kDnsNotSetUp : "no resolver was reported";
  co_return result;
}

}  // namespace nelvo
