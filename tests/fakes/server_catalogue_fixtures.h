#pragma once
// A server catalogue on FakeNelvoService, answering as the service does:
//   GET  /vpn/servers                 the catalogue, "etag" + "x-servers-revision";
//                                     304 when "If-None-Match" names the current tag
//   GET  /vpn/servers/<id>/config     one configuration per server (remote and
//                                     CA taken from the given profile)
//
//   ServerCatalogue catalogue(300);
//   catalogue.install(service);       // under "/api/v1"
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

class ServerCatalogue {
 public:
  explicit ServerCatalogue(std::size_t count = 300);

  // The service's list answer (the whole body).
  nlohmann::json listBody() const;
  // One server object as the service sends it; ids "srv-<n>" from 1.
  static nlohmann::json serverJson(std::size_t n);
  std::size_t size() const { return count_; }

  std::string etag = "\"cat-v1\"";
  std::string serversRevision = "rev-1";
  std::string configsRevision = "cfg-rev-1";
  // The profile every configuration carries (a minimal client profile by default).
  std::string ovpn;
  // Credentials handed out with every configuration (none when empty).
  std::string username;
  std::string password;

  void install(FakeNelvoService& service, const std::string& prefix = "/api/v1") const;

 private:
  std::size_t count_;
};

}  // namespace nelvo::test
