#pragma once
// The desktop update endpoints on FakeNelvoService: "/updates/check" and
// "/updates" under the API base path, scripted per test, plus the bodies a
// release and a check answer usually carry.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

class UpdateApiFixtures {
 public:
  static constexpr const char* kBasePath = "/api/v1";
  static constexpr const char* kCheckPath = "/api/v1/updates/check";
  static constexpr const char* kListPath = "/api/v1/updates";

  // A check answer offering `version` (mandatory or not) with a download address.
  static nlohmann::json checkAnswer(const std::string& version, bool mandatory = false,
                                    const std::string& downloadUrl = "https://downloads.example.com/nelvo.deb");
  // A check answer without update.
  static nlohmann::json noUpdate(const std::string& current);
  // One release of the list.
  static nlohmann::json release(const std::string& version, const std::string& downloadUrl = "");
  // A list answer of the given releases, in that order.
  static nlohmann::json list(const nlohmann::json& releases);

  static void answerCheck(FakeNelvoService& service, const nlohmann::json& body, int status = 200);
  static void answerList(FakeNelvoService& service, const nlohmann::json& body, int status = 200);
  static void answerCheckRaw(FakeNelvoService& service, int status, const std::string& body);
  static void stallCheck(FakeNelvoService& service);
  static void stallList(FakeNelvoService& service);
};

}  // namespace nelvo::test
