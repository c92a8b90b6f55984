#pragma once
// The session-lease and catalogue-feedback routes on FakeNelvoService,
// answering as the service does: POST /vpn/sessions/start checks the account
// bearer and the device id and hands out a lease (id, token, expiry); the
// lease's /usage answers the lease again (with the must-disconnect flag when
// the test sets it); its /end ends it. POST /vpn/servers/feedback accepts
// every report. Failures are scripted with service.enqueue(...).
//
//   auto leases = std::make_shared<FakeLeases>();
//   SessionLeaseApiFixtures::install(service, leases);   // under "/api/v1"
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_nelvo_service.h"

namespace nelvo::test {

struct FakeLease {
  std::int64_t id = 0;
  std::string token;
  nlohmann::json startBody;
  bool ended = false;
};

struct FakeLeases {
  // The bearer the service accepts; empty accepts any.
  std::string accountToken;
  std::int64_t nextId = 101;
  // The "expires_at" handed out with every lease (none: no expiry).
  std::optional<std::string> expiresAt;
  // Usage answers carry "must_disconnect" true and this reason.
  bool mustDisconnect = false;
  std::string disconnectReason = "quota_exceeded";
  // The end's answer leaves this many milliseconds after the request came.
  int endDelayMs = 0;
  std::map<std::int64_t, FakeLease> leases;

  static std::string usagePath(std::int64_t id, const std::string& prefix = "/api/v1");
  static std::string endPath(std::int64_t id, const std::string& prefix = "/api/v1");
  std::vector<std::int64_t> activeIds() const;
};

class SessionLeaseApiFixtures {
 public:
  static constexpr const char* kStartPath = "/api/v1/vpn/sessions/start";
  static constexpr const char* kFeedbackPath = "/api/v1/vpn/servers/feedback";
  static void install(FakeNelvoService& service, std::shared_ptr<FakeLeases> leases,
                      const std::string& prefix = "/api/v1");
  // A refusal with "error_code" and, when given, "retry_after_seconds" and
  // "message".
  static FakeResponse refusal(int status, const std::string& errorCode,
                              std::optional<nlohmann::json> retryAfterSeconds = std::nullopt,
                              std::optional<std::string> message = std::nullopt);
};

}  // namespace nelvo::test
