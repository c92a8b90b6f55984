// The leak-test records: reading echo and resolver answers with their key
// fallbacks, the combined verdict and the text and JSON forms.
#include "core/models/leak_detection_models.h"

#include <gtest/gtest.h>

namespace nelvo {
namespace {

using nlohmann::json;
using ModelLeakStatus = LeakTestStatus;

// Each field has its own ordered list of keys, and the first one that is present and not null
// decides. The address is looked up as ip, query, origin; the provider as isp, then org; the
// organization as org, then organization. In the second row isp is absent, so org fills both
// fields and the organization key is not used. In the third row only organization is sent, and isp
// stays empty because it does not fall back that far.
TEST(LeakDetectionModels, IpInfoReadsTheFirstPresentKey) {
  struct Case {
    const char* name;
    json answer;
    std::string ip;
    std::optional<std::string> country, city, isp, organization;
  } cases[] = {
      {"primary keys", {{"ip", "203.0.113.7"}, {"country", "DE"}, {"city", "Berlin"}, {"isp", "Telco"},
                        {"org", "AS1 Telco"}},
       "203.0.113.7", "DE", "Berlin", "Telco", "AS1 Telco"},
      {"query and the second keys", {{"query", "198.51.100.2"}, {"country_name", "France"}, {"city_name", "Paris"},
                                     {"org", "AS2 Org"}, {"organization", "ignored"}},
       "198.51.100.2", "France", "Paris", "AS2 Org", "AS2 Org"},
      {"origin, organization only", {{"origin", "2001:db8::1"}, {"organization", "Org"}},
       "2001:db8::1", std::nullopt, std::nullopt, std::nullopt, "Org"},
      {"ip wins over query", {{"ip", "192.0.2.1"}, {"query", "192.0.2.2"}}, "192.0.2.1", {}, {}, {}, {}},
      {"a null falls through", {{"ip", nullptr}, {"query", "192.0.2.3"}, {"country", nullptr},
                                {"country_name", "Spain"}},
       "192.0.2.3", "Spain", {}, {}, {}},
      {"no address key", {{"country", "DE"}}, "", "DE", {}, {}, {}},
  };
  for (const auto& c : cases) {
    // The type is what the caller asked for and is not worked out from the address: ipv6 is passed
    // here even for answers that hold IPv4 addresses.
    const IpInfo info = IpInfo::fromJson(c.answer, LeakType::ipv6);
    // An answer without an address key is no error. The address becomes an empty string, while the
    // other fields become absent values.
    EXPECT_EQ(info.ip, c.ip) << c.name;
    EXPECT_EQ(info.country, c.country) << c.name;
    EXPECT_EQ(info.city, c.city) << c.name;
    EXPECT_EQ(info.isp, c.isp) << c.name;
    EXPECT_EQ(info.organization, c.organization) << c.name;
    // The echo answer says nothing about the VPN, so the flag has to start out false after
    // parsing.
    EXPECT_FALSE(info.isVpnServer) << c.name;
    EXPECT_EQ(info.type, LeakType::ipv6) << c.name;
  }
}

// Null means missing, as the test above shows, but a present value of another kind is not
// converted or skipped: a number, boolean, list or object makes the whole record unreadable. The
// same holds when the answer itself is a list or a bare text.
TEST(LeakDetectionModels, APresentValueThatIsNoTextFailsTheParse) {
  const json ipCases[] = {
      {{"ip", 3405803783LL}},
      {{"ip", "192.0.2.1"}, {"country", 49}},
      {{"query", json::array({"192.0.2.1"})}},
      {{"ip", "192.0.2.1"}, {"city", true}},
      {{"ip", "192.0.2.1"}, {"org", json::object()}},
      json::array({{{"ip", "192.0.2.1"}}}),
      json("192.0.2.1"),
  };
  // One bad field is enough. Three of the rows carry a good address and must still throw because
  // of their country, city or org.
  for (const auto& c : ipCases) EXPECT_THROW(IpInfo::fromJson(c, LeakType::ipv4), LeakModelParseError) << c.dump();
  const json dnsCases[] = {{{"server", 8}}, {{"dns", json::array()}}, {{"server", "9.9.9.9"}, {"isp", 1.5}},
                           json(nullptr)};
  // The resolver record is as strict, and a null in place of the whole object is refused too,
  // although a null inside an object would count as missing for the echo record.
  for (const auto& c : dnsCases) EXPECT_THROW(DnsInfo::fromJson(c), LeakModelParseError) << c.dump();
}

// The server key wins over dns, which is read when server is absent.
TEST(LeakDetectionModels, DnsInfoReadsServerThenDns) {
  EXPECT_EQ(DnsInfo::fromJson({{"server", "9.9.9.9"}, {"dns", "1.1.1.1"}, {"country", "CH"}}).server, "9.9.9.9");
  const DnsInfo fallback = DnsInfo::fromJson({{"dns", "1.1.1.1"}, {"isp", "Cloud"}});
  EXPECT_EQ(fallback.server, "1.1.1.1");
  EXPECT_EQ(fallback.isp, "Cloud");
  EXPECT_EQ(fallback.country, std::nullopt);
  EXPECT_FALSE(fallback.isVpnDns);
  // An empty object is still an object, so it parses and leaves the server as an empty string
  // instead of throwing.
  EXPECT_EQ(DnsInfo::fromJson(json::object()).server, "");
}

// Compares the two output forms. Absent values appear as the word null in the text and as a JSON
// null in the object, so a key is kept even when it has no value.
TEST(LeakDetectionModels, TextAndJsonForms) {
  IpInfo ip;
  ip.ip = "192.0.2.1";
  ip.country = "DE";
  ip.organization = "Org";
  ip.type = LeakType::ipv4;
  // The organization is set above but is not part of the text form; it shows up in the JSON form
  // alone.
  EXPECT_EQ(ip.toString(),
            "IpInfo(ip: 192.0.2.1, country: DE, city: null, isp: null, isVpnServer: false, type: LeakType.ipv4)");
  EXPECT_EQ(ip.toJson(), (json{{"ip", "192.0.2.1"},
                               {"country", "DE"},
                               {"city", nullptr},
                               {"isp", nullptr},
                               {"organization", "Org"},
                               {"isVpnServer", false},
                               {"type", "LeakType.ipv4"}}));
  DnsInfo dns;
  dns.server = "9.9.9.9";
  dns.isp = "Quad9";
  EXPECT_EQ(dns.toString(), "DnsInfo(server: 9.9.9.9, country: null, isp: Quad9, isVpnDns: false)");
  EXPECT_EQ(dns.toJson(), (json{{"server", "9.9.9.9"}, {"country", nullptr}, {"isp", "Quad9"}, {"isVpnDns", false}}));

  LeakTestResult failed = LeakTestResult::failed(LeakType::dns, "down");
  // The text form gives the number of detected entries and not the entries themselves, so this one
  // resolver must appear as detectedDns: 1.
  failed.detectedDns.push_back(dns);
  EXPECT_EQ(failed.toString(),
            "LeakTestResult(type: LeakType.dns, status: LeakTestStatus.error, detectedIps: 0, detectedDns: 1, "
            "error: down)");
  // A result that is still running has no error, which is written as null.
  EXPECT_EQ(LeakTestResult::testing(LeakType::ipv6).toString(),
            "LeakTestResult(type: LeakType.ipv6, status: LeakTestStatus.testing, detectedIps: 0, detectedDns: 0, "
            "error: null)");
  struct Name {
    LeakTestStatus status;
    const char* text;
  } names[] = {{ModelLeakStatus::notTested, "notTested"}, {ModelLeakStatus::testing, "testing"}, {ModelLeakStatus::protectedStatus, "protected"},
               {ModelLeakStatus::leaking, "leaking"}, {ModelLeakStatus::error, "error"}};
  // The enumerator is called protectedStatus because protected is a C++ keyword, yet its written
  // name is plain "protected". The name function gives the bare word, and toString puts the type
  // name in front of it, as in LeakTestStatus.protected.
  for (const auto& n : names) {
    EXPECT_EQ(leakTestStatusName(n.status), n.text);
    EXPECT_EQ(toString(n.status), std::string("LeakTestStatus.") + n.text);
  }
  EXPECT_EQ(leakTypeName(LeakType::ipv4), "ipv4");
  EXPECT_EQ(leakTypeName(LeakType::ipv6), "ipv6");
  EXPECT_EQ(leakTypeName(LeakType::dns), "dns");
  EXPECT_EQ(toString(LeakType::dns), "LeakType.dns");
}

// Builds a status from the connection flag and three verdicts. It starts from initial() so that
// each result keeps its own leak type, and only the flag and the statuses are overwritten.
LeakProtectionStatus modelStatusOf(bool connected, ModelLeakStatus ipv4, ModelLeakStatus ipv6, ModelLeakStatus dns) {
  LeakProtectionStatus s = LeakProtectionStatus::initial();
  s.isVpnConnected = connected;
  s.ipv4Result.status = ipv4;
  s.ipv6Result.status = ipv6;
  s.dnsResult.status = dns;
  return s;
}

// The combined verdict follows a fixed precedence. Without a connection it is notTested, whatever
// the results say. With one, a single testing result wins, then error, then leaking, and protected
// needs all three results to be protected. Two protected and one untested therefore give
// notTested, while one leak beside two untested results gives leaking.
TEST(LeakDetectionModels, OverallStatusAndLeakingTypes) {
  using T = LeakType;
  struct Case {
    bool connected;
    ModelLeakStatus ipv4, ipv6, dns;
    ModelLeakStatus overall;
    std::vector<LeakType> leaking;
  } cases[] = {
      {false, ModelLeakStatus::leaking, ModelLeakStatus::leaking, ModelLeakStatus::leaking, ModelLeakStatus::notTested, {T::ipv4, T::ipv6, T::dns}},
      {false, ModelLeakStatus::testing, ModelLeakStatus::protectedStatus, ModelLeakStatus::error, ModelLeakStatus::notTested, {}},
      {true, ModelLeakStatus::notTested, ModelLeakStatus::notTested, ModelLeakStatus::notTested, ModelLeakStatus::notTested, {}},
      {true, ModelLeakStatus::testing, ModelLeakStatus::error, ModelLeakStatus::leaking, ModelLeakStatus::testing, {T::dns}},
      {true, ModelLeakStatus::error, ModelLeakStatus::leaking, ModelLeakStatus::protectedStatus, ModelLeakStatus::error, {T::ipv6}},
      {true, ModelLeakStatus::leaking, ModelLeakStatus::protectedStatus, ModelLeakStatus::error, ModelLeakStatus::error, {T::ipv4}},
      {true, ModelLeakStatus::protectedStatus, ModelLeakStatus::leaking, ModelLeakStatus::protectedStatus, ModelLeakStatus::leaking, {T::ipv6}},
      {true, ModelLeakStatus::leaking, ModelLeakStatus::protectedStatus, ModelLeakStatus::leaking, ModelLeakStatus::leaking, {T::ipv4, T::dns}},
      {true, ModelLeakStatus::protectedStatus, ModelLeakStatus::protectedStatus, ModelLeakStatus::protectedStatus, ModelLeakStatus::protectedStatus, {}},
      {true, ModelLeakStatus::protectedStatus, ModelLeakStatus::protectedStatus, ModelLeakStatus::notTested, ModelLeakStatus::notTested, {}},
      {true, ModelLeakStatus::notTested, ModelLeakStatus::leaking, ModelLeakStatus::notTested, ModelLeakStatus::leaking, {T::ipv6}},
  };
  for (const auto& c : cases) {
    const LeakProtectionStatus s = modelStatusOf(c.connected, c.ipv4, c.ipv6, c.dns);
    EXPECT_EQ(s.overallStatus(), c.overall) << s.toString();
    // The leaking types ignore both the connection and the combined verdict: the first row is
    // disconnected and still lists all three. Their order is ipv4, ipv6, dns.
    EXPECT_EQ(s.leakingTypes(), c.leaking) << s.toString();
  }
  // The text form shows the derived verdict next to the single ones, so an error in ipv4 appears
  // both as the overall status and as its own.
  EXPECT_EQ(modelStatusOf(true, ModelLeakStatus::error, ModelLeakStatus::leaking, ModelLeakStatus::protectedStatus).toString(),
            "LeakProtectionStatus(overall: LeakTestStatus.error, ipv4: LeakTestStatus.error, "
            "ipv6: LeakTestStatus.leaking, dns: LeakTestStatus.protected, vpnConnected: true)");
}

// The starting state matters to the table above as well, since modelStatusOf changes it only in
// part and relies on the rest being empty.
TEST(LeakDetectionModels, InitialIsThreeUntestedResultsWhileDisconnected) {
  const LeakProtectionStatus s = LeakProtectionStatus::initial();
  EXPECT_FALSE(s.isVpnConnected);
  for (const auto* r : {&s.ipv4Result, &s.ipv6Result, &s.dnsResult}) {
    EXPECT_EQ(r->status, ModelLeakStatus::notTested);
    EXPECT_TRUE(r->detectedIps.empty() && r->detectedDns.empty() && !r->error);
  }
  // Each slot must carry its own type from the start, or a result could not be told apart from the
  // others.
  EXPECT_EQ(s.ipv4Result.type, LeakType::ipv4);
  EXPECT_EQ(s.ipv6Result.type, LeakType::ipv6);
  EXPECT_EQ(s.dnsResult.type, LeakType::dns);
}

}  // namespace
}  // namespace nelvo
