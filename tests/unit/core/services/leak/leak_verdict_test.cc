// The leak verdicts as pure rules, the address-family checks and the reading
// of echo and resolver answers.
#include "core/services/leak/leak_verdict.h"

#include <gtest/gtest.h>

#include "core/services/leak/leak_detection_probe.h"
#include "core/services/leak/leak_ip_address.h"

namespace nelvo {
namespace {

using VerdictStatus = LeakTestStatus;
using Outcome = LeakRequestOutcome;
using OutcomeFailure = LeakRequestOutcome::Failure;

// Wraps an address text as the outcome of a request that was answered. The text is stored as
// given, neither trimmed nor checked, and the type is simply what the caller says, so a test can
// feed the rules a spaced or non-public address marked as IPv4.
Outcome echoOf(const std::string& ip, LeakType type) {
  IpInfo info;
  info.ip = ip;
  info.type = type;
  return Outcome::echoed(info);
}

TEST(LeakIpAddressRules, FamilyOfATextWithoutResolvingNames) {
  struct Case {
    const char* text;
    bool ipv4, ipv6;
  } cases[] = {
      {"203.0.113.7", true, false}, {" 10.250.0.2\n", true, false}, {"2001:db8::1", false, true},
      {"::1", false, true},         {"::ffff:192.0.2.1", false, true}, {"", false, false},
      {"   ", false, false},        {"localhost", false, false},      {"example.com", false, false},
      {"256.1.1.1", false, false},  {"1.2.3", false, false},          {"192.0.2.1 x", false, false},
      {"2001:db8::g", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LeakIpAddress::isIpv4(c.text), c.ipv4) << c.text;
    EXPECT_EQ(LeakIpAddress::isIpv6(c.text), c.ipv6) << c.text;
    // dns is a kind of leak test and not an address family, so no text in the table may match it,
    // not even a valid address.
    EXPECT_FALSE(LeakIpAddress::matchesFamily(c.text, LeakType::dns)) << c.text;
  }
  // The addresses are compared, not their spellings: upper case and a zero group written out still
  // give the same IPv6 address.
  EXPECT_TRUE(LeakIpAddress::sameAddress("2001:DB8:0::1", "2001:db8::1"));
  EXPECT_TRUE(LeakIpAddress::sameAddress(" 192.0.2.1", "192.0.2.1\n"));
  // The first text is a prefix of the second, so a comparison that stopped at the end of the
  // shorter one would call them the same.
  EXPECT_FALSE(LeakIpAddress::sameAddress("192.0.2.1", "192.0.2.10"));
  // Two texts that are no address are never the same, even when they are equal. Without this rule
  // an unknown address on both sides would read as a match.
  EXPECT_FALSE(LeakIpAddress::sameAddress("", ""));
  EXPECT_FALSE(LeakIpAddress::sameAddress("host", "host"));
}

// Only a public unicast address is an echo: nothing from the blocks of the
// IANA IPv4 special-purpose registry, nor multicast. The edges of each
// block are checked on both sides.
TEST(LeakIpAddressRules, PublicUnicastIpv4) {
  const struct {
    const char* text;
    bool isPublic;
  } cases[] = {
      {"0.0.0.0", false},         {"0.255.255.255", false},   {"1.0.0.0", true},
      {"9.9.9.9", true},          {"9.255.255.255", true},    {"10.0.0.0", false},
      {"10.8.0.6", false},        {"10.255.255.255", false},  {"11.0.0.0", true},
      {"100.63.255.255", true},   {"100.64.0.0", false},      {"100.127.255.255", false},
      {"100.128.0.0", true},      {"127.0.0.1", false},       {"127.255.255.255", false},
      {"128.0.0.0", true},        {"169.254.1.1", false},     {"169.255.0.1", true},
      {"172.15.255.255", true},   {"172.16.0.1", false},      {"172.31.255.255", false},
      {"172.32.0.0", true},       {"192.0.0.9", false},       {"192.0.1.1", true},
      {"192.0.2.1", false},       {"192.0.3.0", true},        {"192.31.196.1", false},
      {"192.52.193.1", false},    {"192.88.99.1", false},     {"192.88.100.1", true},
      {"192.167.255.255", true},  {"192.168.1.1", false},     {"192.169.0.0", true},
      {"192.175.48.1", false},    {"198.17.255.255", true},   {"198.18.0.1", false},
      {"198.19.255.255", false},  {"198.20.0.0", true},       {"198.51.100.20", false},
      {"203.0.113.9", false},     {"203.0.114.1", true},      {"223.255.255.255", true},
      {"224.0.0.1", false},       {"239.255.255.250", false}, {"240.0.0.1", false},
      {"255.255.255.255", false}, {" 9.9.9.9\n", true},        {"2001:4860::1", false},
      {"::ffff:9.9.9.9", false},  {"9.9.9", false},           {"", false},
      {"9.9.9.9 x", false},       {"host.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LeakIpAddress::isPublicUnicastIpv4(c.text), c.isPublic) << c.text;
  // The whole text counts: the address before a NUL byte is not it.
  EXPECT_FALSE(LeakIpAddress::isPublicUnicastIpv4(std::string("9.9.9.9\0", 8)));
  // The explicit length is needed, since a std::string built from the bare literal would end at
  // the NUL byte and hold a valid address. Here 7 characters of address, the NUL and 7 of
  // "garbage" make 15.
  EXPECT_FALSE(LeakIpAddress::isIpv4(std::string("9.9.9.9\0garbage", 15)));
  EXPECT_FALSE(LeakIpAddress::sameAddress(std::string("9.9.9.9\0x", 9), "9.9.9.9"));
}

// An echo service that answers with an address nobody's traffic leaves from
// gave no evidence: the verdict is "error", never "protected".
TEST(LeakVerdictRules, Ipv4EchoesThatAreNoPublicAddress) {
  const std::string a4 = "5.6.7.8";
  for (const char* echoed : {"0.0.0.0", "127.0.0.1", "10.8.0.6", "255.255.255.255", "100.64.0.1", "169.254.0.1",
                             "172.16.5.4", "192.168.0.10", "224.0.0.251", "240.1.2.3", "192.0.2.1", "198.51.100.7",
                             "203.0.113.9", "198.18.0.1", "192.0.0.8"}) {
    // The outcome is marked as an answered IPv4 request, so a refusal can only come from the value
    // of the address.
    const Outcome echo = echoOf(echoed, LeakType::ipv4);
    EXPECT_FALSE(LeakVerdict::countsAsIpv4Echo(echo)) << echoed;
    // Three answers that agree are still no evidence: repeating an echo that does not count must
    // not add up to a verdict.
    EXPECT_EQ(LeakVerdict::ipv4({echo, echo, echo}, a4), VerdictStatus::error) << echoed;
    // Beside a public echo it changes nothing.
    EXPECT_EQ(LeakVerdict::ipv4({echo, echoOf("9.8.7.6", LeakType::ipv4)}, a4), VerdictStatus::protectedStatus)
        << echoed;
    // Nor does the address before the tunnel count when it is no public one.
    EXPECT_EQ(LeakVerdict::ipv4({echoOf("9.8.7.6", LeakType::ipv4)}, std::string(echoed)), VerdictStatus::error)
        << echoed;
  }
  // The counter-check: a public echo does count, so the loop above does not pass merely because
  // everything is refused.
  EXPECT_TRUE(LeakVerdict::countsAsIpv4Echo(echoOf("9.8.7.6", LeakType::ipv4)));
  EXPECT_FALSE(LeakVerdict::countsAsIpv4Echo(Outcome::unusable()));
}

// Every combination of what the three IPv4 requests gave, with the address
// from before the tunnel known, unknown or not an address.
TEST(LeakVerdictRules, Ipv4) {
  const std::string a4 = "5.6.7.8";
  // An echo of own means that the request left by the address used before the tunnel; exit is a
  // public address that differs from it.
  const Outcome own = echoOf(a4, LeakType::ipv4);
  const Outcome exit = echoOf("9.8.7.6", LeakType::ipv4);
  // The rows fix an order of precedence. One echo equal to the pre-tunnel address gives "leaking"
  // whatever stands beside it, as in {exit, own, unusable}. Otherwise one public echo that differs
  // gives "protected", and failures beside it do not matter. With no echo at all the verdict is
  // "error", because a request that failed says nothing about the path traffic takes.
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    std::optional<std::string> preTunnel;
    VerdictStatus verdict;
  } cases[] = {
      {"own address echoed", {exit, own, Outcome::unusable()}, a4, VerdictStatus::leaking},
      {"own address in another spelling", {echoOf(" 5.6.7.8", LeakType::ipv4)}, a4, VerdictStatus::leaking},
      {"only the exit echoed", {exit, exit, exit}, a4, VerdictStatus::protectedStatus},
      {"one echo beside failures", {Outcome::failedWith(OutcomeFailure::refused), exit, Outcome::failedWith(OutcomeFailure::timedOut)}, a4,
       VerdictStatus::protectedStatus},
      {"echo but nothing to compare", {exit}, std::nullopt, VerdictStatus::error},
      {"echo, a4 not an address", {exit}, std::string("Unknown"), VerdictStatus::error},
      {"own echo, a4 unknown", {own}, std::nullopt, VerdictStatus::error},
      {"answers without addresses", {Outcome::unusable(), Outcome::unusable(), Outcome::unusable()}, a4, VerdictStatus::error},
      {"all refused", {Outcome::failedWith(OutcomeFailure::refused), Outcome::failedWith(OutcomeFailure::refused), Outcome::failedWith(OutcomeFailure::refused)}, a4,
       VerdictStatus::error},
      {"all unreachable", {Outcome::failedWith(OutcomeFailure::unreachable), Outcome::failedWith(OutcomeFailure::unreachable),
                           Outcome::failedWith(OutcomeFailure::unreachable)},
       a4, VerdictStatus::error},
      {"timed out and unresolved", {Outcome::failedWith(OutcomeFailure::timedOut), Outcome::failedWith(OutcomeFailure::nameNotFound),
                                    Outcome::failedWith(OutcomeFailure::other)},
       a4, VerdictStatus::error},
      {"nothing asked", {}, a4, VerdictStatus::error},
  };
  for (const auto& c : cases) EXPECT_EQ(LeakVerdict::ipv4(c.outcomes, c.preTunnel), c.verdict) << c.name;
}

// IPv6 is judged without an address from before the tunnel: an IPv6 echo is a leak by itself.
// "Protected" takes at least one unreachable failure with no echo and no unusable answer beside
// it, because an answer shows that something was reached over IPv6. Time-outs and names not found
// do not spoil an unreachable result, but on their own they give "error".
TEST(LeakVerdictRules, Ipv6) {
  // This address is from the documentation range and still has to count as an echo, unlike the
  // documentation addresses in the IPv4 rules.
  const Outcome echoed = echoOf("2001:db8::5", LeakType::ipv6);
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    VerdictStatus verdict;
  } cases[] = {
      {"any echo leaks", {Outcome::failedWith(OutcomeFailure::unreachable), echoed, Outcome::failedWith(OutcomeFailure::unreachable)}, VerdictStatus::leaking},
      {"echo beside an answer", {Outcome::unusable(), echoed}, VerdictStatus::leaking},
      {"all unreachable", {Outcome::failedWith(OutcomeFailure::unreachable), Outcome::failedWith(OutcomeFailure::unreachable),
                           Outcome::failedWith(OutcomeFailure::unreachable)},
       VerdictStatus::protectedStatus},
      {"unreachable beside time-outs", {Outcome::failedWith(OutcomeFailure::timedOut), Outcome::failedWith(OutcomeFailure::unreachable),
                                        Outcome::failedWith(OutcomeFailure::nameNotFound)},
       VerdictStatus::protectedStatus},
      {"unreachable but one answered", {Outcome::failedWith(OutcomeFailure::unreachable), Outcome::unusable()}, VerdictStatus::error},
      {"all refused", {Outcome::failedWith(OutcomeFailure::refused), Outcome::failedWith(OutcomeFailure::refused), Outcome::failedWith(OutcomeFailure::refused)}, VerdictStatus::error},
      {"all timed out", {Outcome::failedWith(OutcomeFailure::timedOut), Outcome::failedWith(OutcomeFailure::timedOut), Outcome::failedWith(OutcomeFailure::timedOut)},
       VerdictStatus::error},
      {"names not found", {Outcome::failedWith(OutcomeFailure::nameNotFound), Outcome::failedWith(OutcomeFailure::other)}, VerdictStatus::error},
      {"answers without addresses", {Outcome::unusable(), Outcome::unusable(), Outcome::unusable()}, VerdictStatus::error},
      {"nothing asked", {}, VerdictStatus::error},
  };
  for (const auto& c : cases) EXPECT_EQ(LeakVerdict::ipv6(c.outcomes), c.verdict) << c.name;
}

TEST(LeakVerdictRules, DnsAgainstTheServerAndTheProtectedExit) {
  const auto resolvers = [](std::initializer_list<const char*> servers) {
    std::vector<DnsInfo> out;
    for (const char* s : servers) {
      DnsInfo d;
      d.server = s;
      out.push_back(d);
    }
    return out;
  };
  const auto ipv4 = [](VerdictStatus status, std::initializer_list<const char*> ips) {
    LeakTestResult r;
    r.type = LeakType::ipv4;
    r.status = status;
    for (const char* ip : ips) r.detectedIps.push_back(echoOf(ip, LeakType::ipv4).info.value());
    return r;
  };
  const std::string server = "10.250.0.1";
  struct Case {
    const char* name;
    std::vector<DnsInfo> found;
    std::optional<std::string> server;
    LeakTestResult ipv4;
    VerdictStatus verdict;
  } cases[] = {
      {"only the server", resolvers({"10.250.0.1", "10.250.0.1"}), server, ipv4(VerdictStatus::error, {}), VerdictStatus::protectedStatus},
      {"server and protected exit", resolvers({"10.250.0.1", "10.252.0.9"}), server,
       ipv4(VerdictStatus::protectedStatus, {"10.252.0.9"}), VerdictStatus::protectedStatus},
      {"exit of a leaking IPv4 result", resolvers({"10.252.0.9"}), server, ipv4(VerdictStatus::leaking, {"10.252.0.9"}),
       VerdictStatus::leaking},
      {"exit of a failed IPv4 result", resolvers({"10.252.0.9"}), server, ipv4(VerdictStatus::error, {"10.252.0.9"}),
       VerdictStatus::leaking},
      {"a foreign resolver", resolvers({"10.250.0.1", "9.9.9.9"}), server, ipv4(VerdictStatus::protectedStatus, {"10.252.0.9"}),
       VerdictStatus::leaking},
      {"a resolver named, not numbered", resolvers({"dns.example"}), server, ipv4(VerdictStatus::protectedStatus, {}),
       VerdictStatus::leaking},
      {"server unknown", resolvers({"10.250.0.1"}), std::nullopt, ipv4(VerdictStatus::error, {}), VerdictStatus::leaking},
      {"no resolver", {}, server, ipv4(VerdictStatus::protectedStatus, {"10.252.0.9"}), VerdictStatus::error},
      {"only empty entries", resolvers({"", "  "}), server, ipv4(VerdictStatus::protectedStatus, {}), VerdictStatus::error},
      {"empty entries beside the server", resolvers({"", "10.250.0.1"}), server, ipv4(VerdictStatus::error, {}),
       VerdictStatus::protectedStatus},
  };
  for (const auto& c : cases) EXPECT_EQ(LeakVerdict::dns(c.found, c.server, c.ipv4), c.verdict) << c.name;
}

// The rows show two ways of reading. A JSON object is parsed and its ip, query or origin is taken;
// for another body the first word must be an address of the tested family. An array or a web page
// therefore gives nothing, while a broken object throws.
TEST(LeakProbeBodies, EchoAnswers) {
  using T = LeakType;
  struct Case {
    const char* name;
    // Bodies with a NUL byte are built with their length, 11 + 1 + 7 = 19 for the one ending in
    // "garbage", or they would be cut down to a valid address. The "huge" body is kMaxBody plus 12
    // bytes long, so it gives nothing although its first word is an address.
    std::string body;
    T type;
    std::optional<std::string> ip;  // none: nothing usable
    bool throws = false;
  } cases[] = {
      {"plain text with a line break", "203.0.113.7\n", T::ipv4, "203.0.113.7"},
      {"plain text, words after", "  203.0.113.7 is your address", T::ipv4, "203.0.113.7"},
      {"plain IPv6", "2001:db8::5\r\n", T::ipv6, "2001:db8::5"},
      {"IPv6 to an IPv4 test", "2001:db8::5", T::ipv4, std::nullopt},
      {"IPv4 to an IPv6 test", R"({"ip":"203.0.113.7"})", T::ipv6, std::nullopt},
      {"JSON ip", R"({"ip":"203.0.113.7","country":"DE"})", T::ipv4, "203.0.113.7"},
      {"JSON query", R"({"query":"203.0.113.8"})", T::ipv4, "203.0.113.8"},
      {"JSON origin", R"( {"origin":"203.0.113.9"} )", T::ipv4, "203.0.113.9"},
      {"numeric ip", R"({"ip":3405803783})", T::ipv4, std::nullopt, true},
      {"a JSON array", R"([{"ip":"203.0.113.7"}])", T::ipv4, std::nullopt},
      {"a web page", "<html><body>203.0.113.7</body></html>", T::ipv4, std::nullopt},
      // The whole answer counts: an address before a NUL byte is not one.
      {"plain text with a NUL byte", std::string("203.0.113.7\0garbage", 19), T::ipv4, std::nullopt},
      {"plain text ending in a NUL byte", std::string("203.0.113.7\0\n", 13), T::ipv4, std::nullopt},
      {"JSON ip with a NUL byte", R"({"ip":"203.0.113.7\u0000x"})", T::ipv4, std::nullopt},
      {"broken JSON", R"({"ip":"203.0.113.7")", T::ipv4, std::nullopt, true},
      {"empty", "", T::ipv4, std::nullopt},
      {"only space", " \n\t ", T::ipv4, std::nullopt},
      {"huge", "203.0.113.7 " + std::string(LeakDetectionProbe::kMaxBody, 'x'), T::ipv4, std::nullopt},
      {"a host name", "example.com", T::ipv4, std::nullopt},
  };
  for (const auto& c : cases) {
    // These rows need their own branch: an exception from the plain call below would end the test
    // and leave the later rows unchecked.
    if (c.throws) {
      EXPECT_ANY_THROW(LeakDetectionProbe::readEchoBody(c.body, c.type)) << c.name;
      continue;
    }
    const std::optional<IpInfo> got = LeakDetectionProbe::readEchoBody(c.body, c.type);
    // Fatal, because *c.ip is read below and dereferencing an empty optional is undefined.
    ASSERT_EQ(got.has_value(), c.ip.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->ip, *c.ip) << c.name;
      EXPECT_EQ(got->type, c.type) << c.name;
      // A body does not tell whose address it holds, so the reader has to leave this flag unset.
      EXPECT_FALSE(got->isVpnServer) << c.name;
    }
  }
}

// The key dns_servers takes precedence as soon as it is present: null gives an empty list with no
// fall-back to the dns key beside it, and a text or an object in its place throws. Without it, dns
// may be a text or a list, and a number gives nothing. A web page throws here, whereas the echo
// reader returns nothing for it.
TEST(LeakProbeBodies, ResolverAnswers) {
  struct Case {
    const char* name;
    std::string body;
    // The expected servers in the order of the answer. Bare numbers such as 42 and 7 are skipped.
    // An object inside dns_servers gives its server or dns text, but inside a dns list it is
    // skipped too.
    std::vector<std::string> servers;
    bool throws = false;
  } cases[] = {
      {"texts, an object and a number", R"({"dns_servers":["9.9.9.9",{"server":"1.1.1.1","isp":"C"},42]})",
       {"9.9.9.9", "1.1.1.1"}},
      {"object with dns key", R"({"dns_servers":[{"dns":"8.8.8.8"}]})", {"8.8.8.8"}},
      {"dns_servers null", R"({"dns_servers":null,"dns":"8.8.8.8"})", {}},
      {"dns_servers a text", R"({"dns_servers":"8.8.8.8"})", {}, true},
      {"dns_servers an object", R"({"dns_servers":{"server":"8.8.8.8"}})", {}, true},
      {"an entry of the wrong kind", R"({"dns_servers":[{"server":8}]})", {}, true},
      {"dns as a text", R"({"dns":"8.8.4.4"})", {"8.8.4.4"}},
      {"dns as a list", R"({"dns":["8.8.4.4",7,"1.0.0.1",{"server":"x"}]})", {"8.8.4.4", "1.0.0.1"}},
      {"dns as a number", R"({"dns":53})", {}},
      {"neither key", R"({"resolvers":["8.8.8.8"]})", {}},
      {"not an object", R"(["8.8.8.8"])", {}},
      {"a web page", "<html>8.8.8.8</html>", {}, true},
  };
  for (const auto& c : cases) {
    if (c.throws) {
      EXPECT_ANY_THROW(LeakDetectionProbe::readDnsBody(c.body)) << c.name;
      continue;
    }
    std::vector<std::string> servers;
    for (const auto& d : LeakDetectionProbe::readDnsBody(c.body)) servers.push_back(d.server);
    EXPECT_EQ(servers, c.servers) << c.name;
  }
}

}  // namespace
}  // namespace nelvo
