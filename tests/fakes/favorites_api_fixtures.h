#pragma once
// The favourites resource on FakeNelvoService: GET answers the list and its
// version, PUT replaces the list, PATCH applies the operations; each change
// moves the version on. Failures are scripted with service.enqueue(...).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

struct FakeFavorites {
  std::vector<std::string> ids;
  int version = 1;
  // Where the version is sent: in the body's "data", as an ETag, or both.
  bool versionInBody = true;
  bool versionAsEtag = false;
  // Favourite items sent as they stand instead of ids (bad answers).
  std::optional<nlohmann::json> rawItems;
  std::string versionText() const { return "fav-v" + std::to_string(version); }
};

class FavoritesApiFixtures {
 public:
  static constexpr const char* kPath = "/api/v1/vpn/user/favorites";
  static void install(FakeNelvoService& service, std::shared_ptr<FakeFavorites> favorites);
  // A scripted failure with a retry hint: the JSON "retry_after_seconds", a
  // "Retry-After" header, or none.
  static FakeResponse failure(int status, std::optional<nlohmann::json> retryAfterSeconds = std::nullopt,
                              std::optional<std::string> retryAfterHeader = std::nullopt);
};

}  // namespace nelvo::test
