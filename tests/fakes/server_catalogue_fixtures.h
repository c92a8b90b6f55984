#pragma once
// A server catalogue on FakeNelvoService, answering as the service does:
//   GET  /vpn/servers                 the catalogue, "etag" + "x-servers-revision";
//                                     304 when "If-None-Match" names the current tag
//   GET  /vpn/servers/<id>/config     one configuration per server (remote and
//                                     CA taken from the given profile)
//
// Rows "srv-<n>" belong to the partner catalogue (their aliases start with
// "nelvo|"): their configurations carry the user name and password below.
// Rows "cat-<n>" (catalogueCount of them, after the partner rows) are plain
// catalogue rows: alias "public|...", source "public", a certificate profile
// and no credentials.
//
//   ServerCatalogue catalogue(300);
//   catalogue.install(service);       // under "/api/v1"
#include <cstddef>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "core/models/server.h"
#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

class ServerCatalogue {
 public:
  explicit ServerCatalogue(std::size_t count = 300);

  // The service's list answer (the whole body).
  nlohmann::json listBody() const;
  // One server object as the service sends it; ids "srv-<n>" from 1.
  static nlohmann::json serverJson(std::size_t n);
  // One plain catalogue row; ids "cat-<n>" from 1.
  static nlohmann::json catalogueServerJson(std::size_t n);
  // The runtime records of those rows, as the server manager maps them.
  static Server server(std::size_t n);
  static Server catalogueServer(std::size_t n);
  // Partner rows and catalogue rows together.
  std::size_t size() const { return count_ + catalogueCount; }

  std::string etag = "\"cat-v1\"";
  std::string serversRevision = "rev-1";
  std::string configsRevision = "cfg-rev-1";
  // The profile every configuration carries (a minimal client profile by default).
  std::string ovpn;
  // Credentials handed out with every partner configuration (none when empty).
  std::string username;
  std::string password;
  // Plain catalogue rows and the profile each one carries by default.
  std::size_t catalogueCount = 0;
  std::string catalogueOvpn;
  // A profile of its own for a row, by server id (partner or catalogue).
  std::map<std::string, std::string> profiles;
  // Real milliseconds before each configuration is answered (a slow
  // service keeps a connect in its preparing phase a while).
  int configDelayMs = 0;

  void install(FakeNelvoService& service, const std::string& prefix = "/api/v1") const;

 private:
  std::size_t count_;
};

}  // namespace nelvo::test
