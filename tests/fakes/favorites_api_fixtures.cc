/*
 * Serves a favourites list over GET, PUT and PATCH from one shared FakeFavorites. The route
 * handlers hold the shared pointer, so a test can change the state between requests and the next
 * answer shows it. Both kinds of write answer through listAnswer() as GET does, after the version
 * has moved on.
 */
#include "tests/fakes/favorites_api_fixtures.h"

#include <algorithm>

namespace nelvo::test {

using nlohmann::json;

namespace {

FakeResponse listAnswer(const FakeFavorites& f) {
  json items = json::array();
  if (f.rawItems) {
    items = *f.rawItems;
  } else {
    for (const std::string& id : f.ids) items.push_back(json{{"server_id", id}});
  }
  json data{{"favorites", items}};
  // The two forms differ in text: version 3 is "fav-v3" in the body but "etag-3" in the header.
  if (f.versionInBody) data["version"] = f.versionText();
  FakeResponse r = FakeResponse::json(200, json{{"success", true}, {"data", data}});
  if (f.versionAsEtag) r.headers.emplace_back("ETag", "etag-" + std::to_string(f.version));
  return r;
}

}  // namespace

void FavoritesApiFixtures::install(FakeNelvoService& service, std::shared_ptr<FakeFavorites> favorites) {
  service.on("GET", kPath, [favorites](const FakeRequest&) { return listAnswer(*favorites); });
  service.on("PUT", kPath, [favorites](const FakeRequest& r) {
    // Without a JSON body an empty object stands in, so the loop adds nothing: the list ends up
    // empty and the version still goes up.
    json body = r.json().value_or(json::object());
    favorites->ids.clear();
    for (const json& item : body.value("favorites", json::array())) favorites->ids.push_back(item.value("server_id", ""));
    ++favorites->version;
    return listAnswer(*favorites);
  });
  service.on("PATCH", kPath, [favorites](const FakeRequest& r) {
    json body = r.json().value_or(json::object());
    for (const json& op : body.value("operations", json::array())) {
      const std::string id = op.value("server_id", "");
      auto& ids = favorites->ids;
      // Looked up afresh for each operation, so adding the same id twice in one PATCH stores it
      // once; PUT keeps duplicates as sent.
      const bool present = std::find(ids.begin(), ids.end(), id) != ids.end();
      if (op.value("op", "") == "add" && !present) ids.push_back(id);
      if (op.value("op", "") == "remove") ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    }
    // Goes up once per request, however many operations it held and even if none changed the list.
    ++favorites->version;
    return listAnswer(*favorites);
  });
}

FakeResponse FavoritesApiFixtures::failure(int status, std::optional<json> retryAfterSeconds,
                                           std::optional<std::string> retryAfterHeader) {
  json body{{"success", false}, {"message", "Favourites are busy"}};
  // Passed on as raw JSON, so a test can also send a hint that is not a number.
  if (retryAfterSeconds) body["retry_after_seconds"] = *retryAfterSeconds;
  FakeResponse r = FakeResponse::json(status, body);
  if (retryAfterHeader) r.headers.emplace_back("Retry-After", *retryAfterHeader);
  return r;
}

}  // namespace nelvo::test
