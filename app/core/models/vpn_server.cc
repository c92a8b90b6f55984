/*
 * Reads one server entry into a VpnServer and writes it back as JSON. fromJson and fromFields both
 * run the readServer template, which reaches values through the field() overloads, so a parsed
 * object and a flat one follow the same rules. Name, alias, flag and source have fallback chains
 * built on the country, host name and stable key, which is why those three are read first. A
 * malformed features list throws instead of falling back. toJson writes keys that readServer
 * understands, so its output can be read again.
 */
#include "core/models/vpn_server.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "core/constants/app_constants.h"
#include "platform/io/json_list_reader.h"
#include "platform/io/json_read.h"
#include "core/models/vpn_server_id.h"

namespace nelvo {

namespace {

using json = nlohmann::json;

// Lookups by a view of the key: the catalogue holds thousands of rows, so no
// key is copied into a std::string per lookup, and its length is taken once
// rather than again at every node the search compares it with.
const json& field(const json& object, std::string_view key) {
  // Static because callers keep the returned reference; a local null would dangle.
  static const json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A catalogue entry read flat, straight from the answer.
const json& field(const platform::FlatJsonObject& object, std::string_view key) { return object[key]; }

// Null gives none, but an empty string is returned as a text, so callers that want to skip it must
// test for it. Values of other types go through ModelJson::textForm.
template <typename Object>
std::optional<std::string> serverTextOf(const Object& object, const char* key) {
  const json& v = field(object, key);
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return ModelJson::textForm(v);
}

template <typename Object>
bool present(const Object& object, const char* key) {
  return !field(object, key).is_null();
}

// The first key that is not null wins, even with an empty text.
template <typename Object>
std::optional<std::string> firstText(const Object& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto text = serverTextOf(object, key)) return text;
  return std::nullopt;
}

// Unlike firstText, a value that is present but yields no number does not end the search; the next
// key is tried.
template <typename Object>
std::optional<std::int64_t> firstInt(const Object& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto& v = field(object, key);
    if (v.is_null()) continue;
    if (auto n = ModelJson::truncatingInt(v)) return n;
  }
  return std::nullopt;
}

struct CountryParts {
  std::optional<std::string> code;
  std::string name;
};

// Accepts "country" as an object with code and name, as a plain text beside "country_code", or
// absent. With only "country_code": "de", both code and name become "de".
template <typename Object>
CountryParts parseCountry(const Object& object) {
  const json& country = field(object, "country");
  std::optional<std::string> code;
  std::optional<std::string> name;
  if (country.is_object()) {
    code = serverTextOf(country, "code");
    name = serverTextOf(country, "name");
  } else if (country.is_string() && !country.get_ref<const std::string&>().empty()) {
    code = serverTextOf(object, "country_code");
    name = country.get<std::string>();
  } else {
    code = serverTextOf(object, "country_code");
  }
  // Serves a country object without a code, which then takes the entry's own country_code.
  if (!code) code = serverTextOf(object, "country_code");
  if (!name) name = country.is_string() ? country.get<std::string>() : std::string();
  // Must follow the code fallback above, or a code found there could not stand in for the name.
  if (name->empty() && code) name = *code;
  return {code, *name};
}

bool isPartnerKey(const std::string& key) {
  std::string k = ModelJson::lower(ModelJson::trim(key));
  // rfind with position 0 tests only the start of the key, so " Partner|7" matches after trimming
  // and lower-casing while "x|partner|7" does not.
  for (std::string_view prefix : {"partner|", "nelvo|", "dromask|"})
    if (k.rfind(prefix, 0) == 0) return true;
  return false;
}

template <typename T>
json serverOrNull(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

json serverOrNull(const OptionalText& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

// Builds a flag from two regional indicator letters for the listed codes; any other code, or none,
// gives the globe U+1F30D. For "de", the 'd' becomes U+1F1E9, written as the bytes F0 9F 87 A9.
// The list holds only lower-case letters, which keeps the offset from 'a' within 0 to 25.
std::string VpnServer::flagEmojiFor(const std::optional<std::string>& countryCode) {
  static const std::array<std::string_view, 10> kKnown = {"de", "ma", "fi", "us", "sg", "fr", "jp", "kr", "th", "vn"};
  if (!countryCode) return "\xF0\x9F\x8C\x8D";
  std::string code = ModelJson::lower(*countryCode);
  for (auto known : kKnown) {
    if (code != known) continue;
    std::string out;
    for (char c : code) {
      // Regional indicator symbol letters: U+1F1E6 + (letter - 'a'), 4 bytes in UTF-8.
      unsigned cp = 0x1F1E6u + static_cast<unsigned>(c - 'a');
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
  }
  return "\xF0\x9F\x8C\x8D";
}

std::optional<std::string> VpnServer::inferSourceFromStableKey(const std::optional<std::string>& key) {
  if (key && isPartnerKey(*key)) return std::string("partner");
  return std::nullopt;
}

namespace {

template <typename Object>
VpnServer readServer(const Object& j) {
  VpnServer s;
  auto stableKey = serverTextOf(j, "stable_key");
  auto hostname = serverTextOf(j, "hostname");
  auto country = parseCountry(j);

  // The stable key serves as id only when "id" is missing or null. With neither, the id keeps its
  // default.
  if (present(j, "id"))
    s.id = VpnServerId::parse(field(j, "id"));
  else if (present(j, "stable_key"))
    s.id = VpnServerId::parse(field(j, "stable_key"));

  // An empty name is passed over, so name "" with hostname "de1" gives "de1". A hostname that is
  // present ends the chain even when empty.
  if (auto name = serverTextOf(j, "name"); name && !name->empty())
    s.name = *name;
  else if (hostname)
    s.name = *hostname;
  else if (!country.name.empty())
    s.name = country.name;
  else
    s.name = stableKey.value_or("");

  s.country = country.name;
  s.countryCode = country.code;
  s.city = serverTextOf(j, "city");
  if (auto flag = serverTextOf(j, "flag"))
    s.flag = *flag;
  else
    s.flag = VpnServer::flagEmojiFor(country.code);
  s.flagUrl = serverTextOf(j, "flag_url");
  // Only an absent URL is derived here; an empty one is kept and handled by effectiveFlagUrl.
  if (!s.flagUrl) s.flagUrl = AppConstants::flagUrlForCountryCode(country.code);

  // The stable key comes before the host name here, the reverse of the order used for the name.
  if (auto alias = serverTextOf(j, "alias"); alias && !alias->empty())
    s.alias = *alias;
  else if (stableKey)
    s.alias = *stableKey;
  else
    s.alias = hostname.value_or("");

  const json& isActive = field(j, "is_active");
  const json& hasConfig = field(j, "has_config");
  // Either flag being true is enough, so is_active false with has_config true is active. An entry
  // with neither flag is active too, while a lone is_active of false, or of a non-boolean such as
  // 1, is not.
  s.isActive = (isActive.is_boolean() && isActive.get<bool>()) || (hasConfig.is_boolean() && hasConfig.get<bool>()) ||
               (isActive.is_null() && hasConfig.is_null());

  s.pingMs = firstInt(j, {"ping_ms", "ping"});
  s.type = serverTextOf(j, "type").value_or("standard");
  s.hostname = hostname;
  s.ipAddress = firstText(j, {"ip", "ip_address"});
  s.port = firstInt(j, {"port"});
  s.protocol = serverTextOf(j, "protocol");
  s.loadPercentage = serverTextOf(j, "load_percentage");
  s.loadStatus = serverTextOf(j, "load_status");
  s.statusColor = serverTextOf(j, "status_color");
  s.maxConnections = firstInt(j, {"max_connections"});
  s.currentConnections = firstInt(j, {"current_connections", "sessions"});

  const json& features = field(j, "features");
  // Null leaves features unset, which stays distinct from an empty list.
  if (!features.is_null()) {
    if (!features.is_array()) throw std::invalid_argument("server \"features\" is not a list");
    std::vector<std::string> list;
    list.reserve(features.size());
    for (const auto& f : features) {
      if (!f.is_string()) throw std::invalid_argument("server \"features\" holds a non-text element");
      list.push_back(f.get<std::string>());
    }
    // Assigned only after each element has passed the type check.
    s.features = std::move(list);
  }

  s.configVersion = firstText(j, {"config_version", "configVersion"});
  // The configuration's own timestamps are tried before the general ones.
  s.configUpdatedAt = firstText(j, {"config_updated_at", "configUpdatedAt", "updated_at", "last_seen_at"});
  s.audience = serverTextOf(j, "audience");
  const json& health = field(j, "health");
  if (health.is_object()) {
    const json& ok = field(health, "ok");
    // healthOk stays unset unless "ok" is a boolean, so an unknown state is not mistaken for a
    // failed one.
    if (ok.is_boolean()) s.healthOk = ok.get<bool>();
  }
  s.source = serverTextOf(j, "source");
  if (!s.source) s.source = VpnServer::inferSourceFromStableKey(stableKey);
  return s;
}

}  // namespace

VpnServer VpnServer::fromJson(const json& j) {
  // Without this check field() would answer null for each key, and a non-object would become an
  // active server with an empty name.
  if (!j.is_object()) throw std::invalid_argument("server entry is not an object");
  return readServer(j);
}

VpnServer VpnServer::fromFields(const platform::FlatJsonObject& fields) { return readServer(fields); }

nlohmann::ordered_json VpnServer::toJson() const {
  nlohmann::ordered_json o;
  o["id"] = id;
  o["name"] = name;
  o["country"] = country;
  o["city"] = serverOrNull(city);
  o["flag"] = flag;
  o["flag_url"] = serverOrNull(flagUrl);
  o["alias"] = alias;
  // An empty alias reads back as the host name unless a stable key is
  // present (even empty); it is the one field whose reading depends on one.
  if (alias.empty()) o["stable_key"] = "";
  // has_config is not written. A false value still reads back as false, because the rule for
  // missing flags needs is_active to be null.
  o["is_active"] = isActive;
  o["ping_ms"] = serverOrNull(pingMs);
  o["type"] = type;
  o["hostname"] = serverOrNull(hostname);
  o["ip_address"] = serverOrNull(ipAddress);
  o["country_code"] = serverOrNull(countryCode);
  o["port"] = serverOrNull(port);
  o["protocol"] = serverOrNull(protocol);
  o["load_percentage"] = serverOrNull(loadPercentage);
  o["load_status"] = serverOrNull(loadStatus);
  o["status_color"] = serverOrNull(statusColor);
  o["max_connections"] = serverOrNull(maxConnections);
  o["current_connections"] = serverOrNull(currentConnections);
  o["features"] = serverOrNull(features);
  o["config_version"] = serverOrNull(configVersion);
  o["config_updated_at"] = serverOrNull(configUpdatedAt);
  // These last three are left out when unset, whereas the optional fields above are written as
  // null.
  if (audience) o["audience"] = *audience;
  if (healthOk) o["health"] = nlohmann::ordered_json{{"ok", *healthOk}};
  if (source) o["source"] = *source;
  return o;
}

// An empty argument means keep the current value, so an audience can be replaced but not cleared.
VpnServer VpnServer::copyWith(std::optional<std::string> newAudience, std::optional<bool> newIsActive) const {
  VpnServer copy = *this;
  if (newAudience) copy.audience = std::move(newAudience);
  if (newIsActive) copy.isActive = *newIsActive;
  return copy;
}

// Only an absent audience counts as "production"; an empty one stays empty.
std::string VpnServer::normalizedAudience() const {
  return ModelJson::lower(ModelJson::trim(audience.value_or("production")));
}

// Treats an empty URL like an absent one and derives it from the country code at each call.
std::optional<std::string> VpnServer::effectiveFlagUrl() const {
  if (flagUrl && !flagUrl->empty()) return flagUrl;
  return AppConstants::flagUrlForCountryCode(countryCode);
}

}  // namespace nelvo
