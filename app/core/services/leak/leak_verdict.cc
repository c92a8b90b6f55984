/*
 * Judges the three leak tests from what their requests brought back; nothing is stored between
 * calls. The IPv4 and IPv6 rules read lists of outcomes, and one leaking entry settles the verdict
 * whatever the rest say. The DNS rule also takes the IPv4 result, so the IPv4 verdict has to be
 * made first.
 */
#include "core/services/leak/leak_verdict.h"

#include "core/services/leak/leak_ip_address.h"
#include "core/utils/text_utils.h"

namespace nelvo {

LeakRequestOutcome LeakRequestOutcome::echoed(IpInfo info) {
  LeakRequestOutcome o;
  o.kind = Kind::address;
  o.info = std::move(info);
  return o;
}

LeakRequestOutcome LeakRequestOutcome::unusable() {
  LeakRequestOutcome o;
  o.kind = Kind::noAddress;
  return o;
}

LeakRequestOutcome LeakRequestOutcome::failedWith(Failure failure) {
  LeakRequestOutcome o;
  o.kind = Kind::failed;
  o.failure = failure;
  return o;
}

// No transport kind maps to timedOut, so whoever builds the outcome of a timeout has to pass that
// value to failedWith directly.
LeakRequestOutcome::Failure LeakRequestOutcome::failureOf(platform::TransportFailureKind kind) {
  switch (kind) {
    case platform::TransportFailureKind::refused:
      return Failure::refused;
    case platform::TransportFailureKind::unreachable:
      return Failure::unreachable;
    case platform::TransportFailureKind::nameNotFound:
      return Failure::nameNotFound;
    case platform::TransportFailureKind::other:
      break;
  }
  return Failure::other;
}

bool LeakVerdict::countsAsIpv4Echo(const LeakRequestOutcome& outcome) {
  return outcome.kind == LeakRequestOutcome::Kind::address && outcome.info &&
         LeakIpAddress::isPublicUnicastIpv4(outcome.info->ip);
}

LeakTestStatus LeakVerdict::ipv4(const std::vector<LeakRequestOutcome>& outcomes,
                                 const std::optional<std::string>& preTunnelIpv4) {
  bool echoed = false;
  for (const auto& o : outcomes) {
    if (!countsAsIpv4Echo(o)) continue;
    echoed = true;
    if (preTunnelIpv4 && LeakIpAddress::sameAddress(o.info->ip, *preTunnelIpv4)) return LeakTestStatus::leaking;
  }
  // Without a public address from before the tunnel, an echo cannot be shown to differ from the
  // user's own, so the verdict is error even when usable echoes came back.
  const bool known = preTunnelIpv4 && LeakIpAddress::isPublicUnicastIpv4(*preTunnelIpv4);
  return echoed && known ? LeakTestStatus::protectedStatus : LeakTestStatus::error;
}

LeakTestStatus LeakVerdict::ipv6(const std::vector<LeakRequestOutcome>& outcomes) {
  bool answered = false;
  bool unreachable = false;
  for (const auto& o : outcomes) {
    if (o.kind == LeakRequestOutcome::Kind::address) return LeakTestStatus::leaking;
    if (o.kind == LeakRequestOutcome::Kind::noAddress) answered = true;
    if (o.kind == LeakRequestOutcome::Kind::failed && o.failure == LeakRequestOutcome::Failure::unreachable)
      unreachable = true;
  }
  // Unreachable plus timed out gives protected; unreachable plus an answer without an address
  // gives error, as does an empty list.
  return !answered && unreachable ? LeakTestStatus::protectedStatus : LeakTestStatus::error;
}

LeakTestStatus LeakVerdict::dns(const std::vector<DnsInfo>& resolvers, const std::optional<std::string>& serverAddress,
                                const LeakTestResult& ipv4Result) {
  // Exit addresses count only after a protected IPv4 verdict; in a leaking result they may include
  // the user's own address, and a resolver there would pass as the tunnel's.
  const bool exitKnown = ipv4Result.type == LeakType::ipv4 && ipv4Result.status == LeakTestStatus::protectedStatus;
  bool any = false;
  for (const auto& resolver : resolvers) {
    // An entry without an address says nothing either way.
    if (text::trim(resolver.server).empty()) continue;
    any = true;
    bool ours = serverAddress && LeakIpAddress::sameAddress(resolver.server, *serverAddress);
    if (!ours && exitKnown)
      for (const auto& exit : ipv4Result.detectedIps)
        if (LeakIpAddress::sameAddress(resolver.server, exit.ip)) ours = true;
    if (!ours) return LeakTestStatus::leaking;
  }
  return any ? LeakTestStatus::protectedStatus : LeakTestStatus::error;
}

}  // namespace nelvo
