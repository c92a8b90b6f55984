#pragma once
// How one leak test's evidence becomes a verdict. The rules fail closed: a
// verdict of `protected` always rests on something seen in this run, and
// silence is an error, never protection.
#include <optional>
#include <string>
#include <vector>

#include "core/models/leak_detection_models.h"
#include "platform/io/http_client.h"

namespace nelvo {

// What one echo request came back with.
struct LeakRequestOutcome {
  enum class Kind {
    address,    // an address of the family under test
    noAddress,  // an answer (any status) without a usable address
    failed,     // no answer: see `failure`
  };
  enum class Failure { unreachable, refused, timedOut, nameNotFound, other };

  Kind kind = Kind::failed;
  std::optional<IpInfo> info;  // with `address`
  Failure failure = Failure::other;

  static LeakRequestOutcome echoed(IpInfo info);
  static LeakRequestOutcome unusable();
  static LeakRequestOutcome failedWith(Failure failure);
  // The failure of a transport error (refused, unreachable, unresolved).
  static Failure failureOf(platform::TransportFailureKind kind);
};

class LeakVerdict {
 public:
  // Only a public unicast address (LeakIpAddress::isPublicUnicastIpv4) is
  // evidence of where this machine's IPv4 traffic leaves: an echo service
  // answering "0.0.0.0", "127.0.0.1", a private or a broadcast address saw
  // nothing usable.
  static bool countsAsIpv4Echo(const LeakRequestOutcome& outcome);
  // Leaking when a counted echo is the address seen before the tunnel
  // (`preTunnelIpv4`); protected when something was echoed and counted,
  // that address is known and public and no counted echo equals it;
  // otherwise error.
  static LeakTestStatus ipv4(const std::vector<LeakRequestOutcome>& outcomes,
                             const std::optional<std::string>& preTunnelIpv4);
  // The tunnel carries no IPv6: leaking when anything was echoed over IPv6;
  // protected when nothing answered at all and at least one request failed
  // as network or host unreachable (the block at work); otherwise error.
  static LeakTestStatus ipv6(const std::vector<LeakRequestOutcome>& outcomes);
  // Error when no resolver with an address was reported; protected when
  // every reported resolver is the connected server (`serverAddress`) or an
  // address of this run's IPv4 result judged protected (the tunnel's exit);
  // otherwise leaking.
  static LeakTestStatus dns(const std::vector<DnsInfo>& resolvers, const std::optional<std::string>& serverAddress,
                            const LeakTestResult& ipv4Result);
};

}  // namespace nelvo
