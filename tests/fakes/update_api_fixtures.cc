/*
 * Builds JSON bodies for the two update endpoints and registers them as scripted GET answers on a
 * fake service. A test makes a body with one of the builders, then hands it to the matching answer
 * call, which can pair it with another status than 200. Nothing is kept here between calls; the
 * scripted answers live in the service that is passed in.
 */
#include "tests/fakes/update_api_fixtures.h"

namespace nelvo::test {

using nlohmann::json;

json UpdateApiFixtures::checkAnswer(const std::string& version, bool mandatory, const std::string& downloadUrl) {
  // The current version stays 1.0.0 and the update flag true whatever `version` is; nothing
  // compares the two. The changelog mixes a plain string with an object holding "item", so a
  // reader meets both shapes.
  return json{{"update_available", true},
              {"latest_version", version},
              {"current_version", "1.0.0"},
              {"title", "NelvoVPN " + version},
              {"description", "Faster connects and fixes."},
              {"download_url", downloadUrl},
              {"file_size", 1048576},
              {"is_mandatory", mandatory},
              {"changelog", json::array({"Quicker server list", json{{"item", "Fixed the tray menu"}}})},
              {"platform", "linux"}};
}

json UpdateApiFixtures::noUpdate(const std::string& current) {
  return json{{"update_available", false}, {"latest_version", current}, {"current_version", current}};
}

json UpdateApiFixtures::release(const std::string& version, const std::string& downloadUrl) {
  return json{{"id", 7},
              {"version", version},
              {"title", "NelvoVPN " + version},
              {"description", "A release"},
              {"download_url", downloadUrl},
              {"file_size", 2048},
              {"release_date", "2030-01-02T10:00:00Z"},
              {"is_mandatory", false},
              {"platform", "linux"},
              {"changelog", json::array({"One change"})}};
}

json UpdateApiFixtures::list(const json& releases) {
  // The total is counted from the argument: an array of two releases gives 2, an empty one 0.
  return json{{"updates", releases}, {"total", releases.size()}, {"platform", "linux"}};
}

void UpdateApiFixtures::answerCheck(FakeNelvoService& service, const json& body, int status) {
  service.on("GET", kCheckPath, FakeResponse::json(status, body));
}

void UpdateApiFixtures::answerList(FakeNelvoService& service, const json& body, int status) {
  service.on("GET", kListPath, FakeResponse::json(status, body));
}

void UpdateApiFixtures::answerCheckRaw(FakeNelvoService& service, int status, const std::string& body) {
  // The body goes out as plain text without passing through json, so it may be malformed or empty.
  service.on("GET", kCheckPath, FakeResponse{status, {{"Content-Type", "text/plain"}}, body});
}

void UpdateApiFixtures::stallCheck(FakeNelvoService& service) { service.stall("GET", kCheckPath); }
void UpdateApiFixtures::stallList(FakeNelvoService& service) { service.stall("GET", kListPath); }

}  // namespace nelvo::test
