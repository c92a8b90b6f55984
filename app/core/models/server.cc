/*
 * Writes a server record out as ordered JSON and as one line of text, and answers whether it is a
 * partner row. Both writers pass optional fields through small helpers, which give JSON null in
 * the one and the word "null" in the other. The partner question is handed to
 * AuthServerConfigFetcher, so the rule itself is not kept here.
 */
#include "core/models/server.h"

#include "core/constants/app_constants.h"
#include "core/services/auth/auth_server_config_fetcher.h"

namespace nelvo {

namespace {

template <typename T>
nlohmann::ordered_json orNull(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json orNull(const OptionalText& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string textOrNull(const std::optional<std::string>& value) { return value ? *value : "null"; }

}  // namespace

nlohmann::ordered_json Server::toJson() const {
  // ordered_json keeps insertion order, so moving an assignment below moves its key in the output.
  nlohmann::ordered_json out;
  out["id"] = id;
  out["name"] = name;
  out["country"] = country;
  out["city"] = orNull(city);
  out["flag"] = flag;
  out["flag_url"] = orNull(flagUrl);
  out["alias"] = alias;
  out["is_active"] = isActive;
  out["ping_ms"] = orNull(pingMs);
  out["hostname"] = orNull(hostname);
  out["ip_address"] = orNull(ipAddress);
  out["country_code"] = orNull(countryCode);
  out["port"] = orNull(port);
  out["protocol"] = orNull(protocol);
  out["load_percentage"] = orNull(loadPercentage);
  out["load_status"] = orNull(loadStatus);
  out["status_color"] = orNull(statusColor);
  out["max_connections"] = orNull(maxConnections);
  out["current_connections"] = orNull(currentConnections);
  out["features"] = orNull(features);
  // These two keys are left out rather than written as null, so a reader must look for the key
  // first.
  if (source) out["source"] = *source;
  if (tier) out["tier"] = *tier;
  return out;
}

// The record contributes only its alias and source; the third argument is passed as absent.
bool Server::isPartner() const { return AuthServerConfigFetcher::isPartnerRow(alias, source, std::nullopt); }

std::string Server::toString() const {
  return "Server(id: " + id + ", name: " + name + ", country: " + country + ", city: " + textOrNull(city) +
         ", flag: " + flag + ", flagUrl: " + textOrNull(flagUrl) + ", alias: " + alias +
         ", isActive: " + (isActive ? "true" : "false") + ", ping: " + (pingMs ? std::to_string(*pingMs) : "null") + ")";
}

}  // namespace nelvo
