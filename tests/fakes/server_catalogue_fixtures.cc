/*
 * Makes up numbered server rows and serves them through a fake service. Nearly every field of a
 * row is computed from its number, so a test can work out what a row holds without reading the
 * list. The JSON builders feed both the list answer and the parsed Server records, which keeps the
 * two in step. Calling install copies the current settings into the handlers, so fields must be
 * set before it; later changes do not reach handlers already installed.
 */
#include "tests/fakes/server_catalogue_fixtures.h"

#include <array>

#include "core/models/vpn_server.h"
#include "core/models/server.h"

namespace nelvo::test {

namespace {

using json = nlohmann::json;

struct Place {
  const char* code;
  const char* country;
  const char* city;
};

// Rows pick their place by number modulo 8, so the order matters: row 1 is Helsinki and row 8 is
// Frankfurt. Reordering or adding entries renames existing rows.
constexpr std::array<Place, 8> kPlaces = {{{"DE", "Germany", "Frankfurt"},
                                           {"FI", "Finland", "Helsinki"},
                                           {"US", "United States", "New York"},
                                           {"SG", "Singapore", "Singapore"},
                                           {"FR", "France", "Paris"},
                                           {"JP", "Japan", "Tokyo"},
                                           {"NL", "Netherlands", "Amsterdam"},
                                           {"MA", "Morocco", "Casablanca"}}};

}  // namespace

// The two default profiles differ in remote and port, so a test can tell which one a connection
// was given. The catalogue profile also carries inline certificate and key blocks.
ServerCatalogue::ServerCatalogue(std::size_t count)
    : ovpn("client\ndev tun\nproto udp\nremote 10.0.0.1 1194\nnobind\n"),
      catalogueOvpn("client\ndev tun\nproto udp\nremote 10.0.0.2 1195\nnobind\n<ca>\nCA\n</ca>\n<cert>\nCERT\n</cert>\n"
                    "<key>\nKEY\n</key>\n"),
      count_(count) {}

// For example, row 17 is "Helsinki #17" with ping 37, load 19 and version "v2", and it is inactive
// because 17 divides by 17.
json ServerCatalogue::serverJson(std::size_t n) {
  const Place& place = kPlaces[n % kPlaces.size()];
  std::string num = std::to_string(n);
  json s = {{"id", "srv-" + num},
            {"stable_key", "nelvo|" + std::string(place.code) + "-" + num},
            {"name", std::string(place.city) + " #" + num},
            {"country", {{"code", place.code}, {"name", place.country}}},
            {"city", place.city},
            {"hostname", "vpn" + num + ".example.test"},
            {"ip", "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1)},
            {"port", 1194},
            {"protocol", "udp"},
            {"is_active", n % 17 != 0},
            {"has_config", true},
            {"ping_ms", static_cast<int>(20 + n % 180)},
            {"load_percentage", static_cast<int>(n * 7 % 100)},
            {"load_status", "normal"},
            {"status_color", "#2ecc71"},
            {"max_connections", 500},
            {"sessions", static_cast<int>(n % 500)},
            {"features", json::array({"p2p", "streaming"})},
            {"config_version", "v" + std::to_string(n % 5)},
            {"updated_at", "2026-12-01T10:00:00Z"},
            {"health", {{"ok", true}}},
            {"type", n % 10 == 0 ? "premium" : "standard"}};
  // Other rows lack the key altogether, so a list holds both forms.
  if (n % 3 == 0) s["source"] = "public";
  return s;
}

// Starts from the partner row of the same number and replaces its identity, so ping, load and type
// match that row. Each of these rows is active, even where the partner row is not.
json ServerCatalogue::catalogueServerJson(std::size_t n) {
  json s = serverJson(n);
  const Place& place = kPlaces[n % kPlaces.size()];
  const std::string num = std::to_string(n);
  s["id"] = "cat-" + num;
  s["stable_key"] = "public|" + std::string(place.code) + "-" + num;
  s["name"] = std::string(place.city) + " Public #" + num;
  s["hostname"] = "cat" + num + ".example.test";
  s["ip"] = "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
  s["is_active"] = true;
  s["source"] = "public";
  return s;
}

Server ServerCatalogue::server(std::size_t n) { return Server(VpnServer::fromJson(serverJson(n))); }

Server ServerCatalogue::catalogueServer(std::size_t n) {
  return Server(VpnServer::fromJson(catalogueServerJson(n)));
}

json ServerCatalogue::listBody() const {
  json servers = json::array();
  // Numbering starts at 1 in both loops; the config handler treats 0 as not found.
  for (std::size_t n = 1; n <= count_; ++n) servers.push_back(serverJson(n));
  for (std::size_t n = 1; n <= catalogueCount; ++n) servers.push_back(catalogueServerJson(n));
  return {{"success", true},
          {"data", {{"servers", std::move(servers)}, {"servers_revision", serversRevision}}},
          {"configs_revision", configsRevision}};
}

void ServerCatalogue::install(FakeNelvoService& service, const std::string& prefix) const {
  std::string listPath = prefix + "/vpn/servers";
  std::string body = listBody().dump();
  std::string tag = etag;
  std::string revision = serversRevision;
  service.on("GET", listPath, [body, tag, revision](const FakeRequest& r) {
    FakeResponse out;
    out.headers = {{"etag", tag}, {"x-servers-revision", revision}, {"content-type", "application/json"}};
    // The header must equal the tag exactly, quotes included. The 304 carries the headers but no
    // body.
    if (r.header("If-None-Match") == tag) {
      out.status = 304;
      return out;
    }
    out.body = body;
    return out;
  });
  std::string configPrefix = prefix + "/vpn/servers/";
  std::size_t count = count_;
  std::size_t catalogueRows = catalogueCount;
  json partnerData = {{"ovpn", ovpn}, {"auth_mode", "user_pass"}};
  // An empty credential leaves its key out instead of sending an empty string.
  if (!username.empty()) partnerData["username"] = username;
  if (!password.empty()) partnerData["password"] = password;
  json catalogueData = {{"ovpn", catalogueOvpn}};
  std::map<std::string, std::string> own = profiles;
  const int delay = configDelayMs;
  service.setFallback([configPrefix, count, catalogueRows, partnerData, catalogueData, own, delay](const FakeRequest& r) {
    const std::string suffix = "/config";
    // The length check demands at least one character of id, which also keeps the subtraction
    // below from wrapping around.
    if (r.method != "GET" || r.path.rfind(configPrefix, 0) != 0 || r.path.size() <= configPrefix.size() + suffix.size() ||
        r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) != 0)
      return FakeResponse::json(404, {{"error", "no route"}});
    // With the default prefix, "/api/v1/vpn/servers/srv-3/config" has 32 characters; taking off 20
    // and 7 leaves the 5 of "srv-3".
    std::string id = r.path.substr(configPrefix.size(), r.path.size() - configPrefix.size() - suffix.size());
    const bool partner = id.rfind("srv-", 0) == 0;
    const bool catalogue = id.rfind("cat-", 0) == 0;
    if (!partner && !catalogue) return FakeResponse::json(404, {{"success", false}, {"message", "Server not found"}});
    std::size_t n = 0;
    try {
      // An id without a number throws, n stays 0, and the check below answers 404.
      n = std::stoul(id.substr(4));
    } catch (...) {
    }
    if (n == 0 || n > (partner ? count : catalogueRows))
      return FakeResponse::json(404, {{"success", false}, {"message", "Server not found"}});
    json data = partner ? partnerData : catalogueData;
    // A row's own profile replaces just the profile text; a partner row keeps its credentials.
    if (auto it = own.find(id); it != own.end()) data["ovpn"] = it->second;
    FakeResponse out = FakeResponse::json(200, {{"success", true}, {"data", data}});
    out.headers.emplace_back("etag", "\"cfg-" + id + "\"");
    // The delay applies to configurations that were found; the 404 answers above return without
    // it.
    out.delayMs = delay;
    return out;
  });
}

}  // namespace nelvo::test
