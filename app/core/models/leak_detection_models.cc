/*
 * Parses the answers of leak-test services into address and resolver records, and reduces three
 * test results to one state. Parsing fails on a member of the wrong kind but accepts missing ones.
 * The parsers leave the VPN flags false, so whoever judges the address or resolver must set them
 * afterwards. The text forms of the records are built from the enum names defined here.
 */
#include "core/models/leak_detection_models.h"

#include <array>
#include <initializer_list>

namespace nelvo {

namespace {

// The text under the first of `keys` that is present and not null; a present
// value that is not a text fails the parse.
std::optional<std::string> leakTextField(const nlohmann::json& json, std::initializer_list<const char*> keys) {
  // The order of the keys is their priority. An empty text counts as present, so {"ip": "",
  // "query": "x"} gives "" and "query" is not looked at.
  for (const char* key : keys) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) continue;
    // Throws at once, even if a later key holds a usable text.
    if (!it->is_string()) throw LeakModelParseError(std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
  }
  return std::nullopt;
}

void requireLeakObject(const nlohmann::json& json) {
  if (!json.is_object()) throw LeakModelParseError("answer is not a JSON object");
}

// Writes an explicit null, so the key stays in the output when the value is missing.
nlohmann::json leakOptionalJson(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string leakNullable(const std::optional<std::string>& value) { return value ? *value : "null"; }

}  // namespace

std::string leakTypeName(LeakType type) {
  switch (type) {
    case LeakType::ipv4:
      return "ipv4";
    case LeakType::ipv6:
      return "ipv6";
    case LeakType::dns:
      // The last case leaves the switch for the final return, which also gives a value outside the
      // enumerators a name.
      break;
  }
  return "dns";
}

std::string toString(LeakType type) { return "LeakType." + leakTypeName(type); }

std::string leakTestStatusName(LeakTestStatus status) {
  switch (status) {
    case LeakTestStatus::notTested:
      return "notTested";
    case LeakTestStatus::testing:
      return "testing";
    case LeakTestStatus::protectedStatus:
      return "protected";
    case LeakTestStatus::leaking:
      return "leaking";
    case LeakTestStatus::error:
      break;
  }
  return "error";
}

std::string toString(LeakTestStatus status) { return "LeakTestStatus." + leakTestStatusName(status); }

IpInfo IpInfo::fromJson(const nlohmann::json& json, LeakType type) {
  requireLeakObject(json);
  IpInfo info;
  // A missing address is no parse error; it shows as an empty ip.
  info.ip = leakTextField(json, {"ip", "query", "origin"}).value_or("");
  info.country = leakTextField(json, {"country", "country_name"});
  info.city = leakTextField(json, {"city", "city_name"});
  info.isp = leakTextField(json, {"isp", "org"});
  // "org" serves two fields: {"org": "X"} sets both isp and organization to X, and "organization"
  // counts only when "org" is missing or null.
  info.organization = leakTextField(json, {"org", "organization"});
  info.isVpnServer = false;
  info.type = type;
  return info;
}

// Not a full round trip: fromJson ignores "isVpnServer" and takes the type from its caller. The
// nelvo:: prefix is needed because the member toString hides the free functions.
nlohmann::json IpInfo::toJson() const {
  return {{"ip", ip},
          {"country", leakOptionalJson(country)},
          {"city", leakOptionalJson(city)},
          {"isp", leakOptionalJson(isp)},
          {"organization", leakOptionalJson(organization)},
          {"isVpnServer", isVpnServer},
          {"type", nelvo::toString(type)}};
}

std::string IpInfo::toString() const {
  return "IpInfo(ip: " + ip + ", country: " + leakNullable(country) + ", city: " + leakNullable(city) +
         ", isp: " + leakNullable(isp) + ", isVpnServer: " + (isVpnServer ? "true" : "false") +
         ", type: " + nelvo::toString(type) + ")";
}

DnsInfo DnsInfo::fromJson(const nlohmann::json& json) {
  requireLeakObject(json);
  DnsInfo info;
  info.server = leakTextField(json, {"server", "dns"}).value_or("");
  info.country = leakTextField(json, {"country"});
  info.isp = leakTextField(json, {"isp"});
  info.isVpnDns = false;
  return info;
}

nlohmann::json DnsInfo::toJson() const {
  return {{"server", server}, {"country", leakOptionalJson(country)}, {"isp", leakOptionalJson(isp)}, {"isVpnDns", isVpnDns}};
}

std::string DnsInfo::toString() const {
  return "DnsInfo(server: " + server + ", country: " + leakNullable(country) + ", isp: " + leakNullable(isp) +
         ", isVpnDns: " + (isVpnDns ? "true" : "false") + ")";
}

// The braces fill the fields in declaration order (type, status, addresses, resolvers, error), so
// reordering the struct means changing these three factories too.
LeakTestResult LeakTestResult::notTested(LeakType type) { return {type, LeakTestStatus::notTested, {}, {}, {}}; }
LeakTestResult LeakTestResult::testing(LeakType type) { return {type, LeakTestStatus::testing, {}, {}, {}}; }
LeakTestResult LeakTestResult::failed(LeakType type, std::string message) {
  return {type, LeakTestStatus::error, {}, {}, std::move(message)};
}

// Gives the number of addresses and resolvers, not their values.
std::string LeakTestResult::toString() const {
  return "LeakTestResult(type: " + nelvo::toString(type) + ", status: " + nelvo::toString(status) +
         ", detectedIps: " + std::to_string(detectedIps.size()) +
         ", detectedDns: " + std::to_string(detectedDns.size()) + ", error: " + leakNullable(error) + ")";
}

// Only the time is set here, because the field initializers already give the untested,
// disconnected state.
LeakProtectionStatus LeakProtectionStatus::initial() {
  LeakProtectionStatus status;
  status.lastTestTime = WallTimes::now();
  return status;
}

LeakTestStatus LeakProtectionStatus::overallStatus() const {
  // Without a connection the stored results are ignored, even a leaking one.
  if (!isVpnConnected) return LeakTestStatus::notTested;
  const std::array<LeakTestStatus, 3> all{ipv4Result.status, ipv6Result.status, dnsResult.status};
  const auto any = [&all](LeakTestStatus s) {
    for (auto each : all)
      if (each == s) return true;
    return false;
  };
  // The order of these checks is the priority. With ipv4 leaking and dns in error the overall
  // state is error, though leakingTypes still lists ipv4.
  if (any(LeakTestStatus::testing)) return LeakTestStatus::testing;
  if (any(LeakTestStatus::error)) return LeakTestStatus::error;
  if (any(LeakTestStatus::leaking)) return LeakTestStatus::leaking;
  bool allProtected = true;
  for (auto each : all) allProtected = allProtected && each == LeakTestStatus::protectedStatus;
  // Reached with only protected and notTested left, so two protected results and one untested give
  // notTested.
  return allProtected ? LeakTestStatus::protectedStatus : LeakTestStatus::notTested;
}

// Looks at the results alone, not at isVpnConnected, and reports the type stored in each result,
// so that type has to match the field holding it.
std::vector<LeakType> LeakProtectionStatus::leakingTypes() const {
  std::vector<LeakType> out;
  for (const LeakTestResult* r : {&ipv4Result, &ipv6Result, &dnsResult})
    if (r->status == LeakTestStatus::leaking) out.push_back(r->type);
  return out;
}

// The overall state is worked out anew on each call, so it agrees with the three results printed
// after it.
std::string LeakProtectionStatus::toString() const {
  return "LeakProtectionStatus(overall: " + nelvo::toString(overallStatus()) +
         ", ipv4: " + nelvo::toString(ipv4Result.status) + ", ipv6: " + nelvo::toString(ipv6Result.status) +
         ", dns: " + nelvo::toString(dnsResult.status) + ", vpnConnected: " + (isVpnConnected ? "true" : "false") +
         ")";
}

}  // namespace nelvo
