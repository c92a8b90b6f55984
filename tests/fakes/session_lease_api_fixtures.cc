/*
 * Answers session lease calls from one shared FakeLeases. A start checks the bearer and device id,
 * stores a lease and then registers the usage and end routes for that lease's id. The handlers
 * read the shared state at each request, so a test can change the expiry or the disconnect flag
 * between calls. The service is held by plain pointer and must outlive the requests it handles.
 */
#include "tests/fakes/session_lease_api_fixtures.h"

namespace nelvo::test {

using nlohmann::json;

namespace {

json leaseJson(const FakeLeases& leases, const FakeLease& lease) {
  json session{{"id", lease.id},
               {"lease_token", lease.token},
               {"status", lease.ended ? "ended" : "active"},
               {"device_id", lease.startBody.value("device_id", "")}};
  // Read from the shared state for each answer, so a changed expiry also shows on leases already
  // handed out.
  if (leases.expiresAt) session["expires_at"] = *leases.expiresAt;
  if (lease.startBody.contains("server_id")) session["server_id"] = lease.startBody["server_id"];
  if (lease.startBody.contains("stable_key")) session["stable_key"] = lease.startBody["stable_key"];
  return session;
}

FakeResponse unauthenticated() {
  return FakeResponse::json(401, json{{"success", false}, {"message", "Unauthenticated."}, {"error_code", "unauthenticated"}});
}

// The lease named by the request's token; none answers 404.
FakeLease* leaseOf(FakeLeases& leases, std::int64_t id, const FakeRequest& r) {
  auto it = leases.leases.find(id);
  if (it == leases.leases.end()) return nullptr;
  // When no JSON can be read, the empty object yields the token "", which does not match one such
  // as "lease-token-101".
  auto body = r.json().value_or(json::object());
  if (body.value("lease_token", "") != it->second.token) return nullptr;
  // std::map keeps its nodes in place, so this pointer stays good while later starts add leases.
  return &it->second;
}

void installLeaseRoutes(FakeNelvoService& service, std::shared_ptr<FakeLeases> leases, std::int64_t id,
                        const std::string& prefix) {
  service.on("POST", FakeLeases::usagePath(id, prefix), [leases, id](const FakeRequest& r) {
    FakeLease* lease = leaseOf(*leases, id, r);
    // Usage treats an ended lease like an unknown one, while the end route accepts it again and
    // repeats its 200.
    if (!lease || lease->ended)
      return FakeResponse::json(404, json{{"success", false}, {"error_code", "session_not_found"}});
    json data{{"session", leaseJson(*leases, *lease)}, {"must_disconnect", leases->mustDisconnect}};
    if (leases->mustDisconnect) data["disconnect_reason"] = leases->disconnectReason;
    return FakeResponse::json(200, json{{"success", true}, {"data", data}});
  });
  service.on("POST", FakeLeases::endPath(id, prefix), [leases, id](const FakeRequest& r) {
    FakeLease* lease = leaseOf(*leases, id, r);
    if (!lease) return FakeResponse::json(404, json{{"success", false}, {"error_code", "session_not_found"}});
    // Set before the answer is built, so its session already says "ended", and activeIds() drops
    // the lease even while the answer is delayed.
    lease->ended = true;
    FakeResponse answer =
        FakeResponse::json(200, json{{"success", true}, {"data", {{"session", leaseJson(*leases, *lease)}}}});
    answer.delayMs = leases->endDelayMs;
    return answer;
  });
}

}  // namespace

std::string FakeLeases::usagePath(std::int64_t id, const std::string& prefix) {
  return prefix + "/vpn/sessions/" + std::to_string(id) + "/usage";
}

std::string FakeLeases::endPath(std::int64_t id, const std::string& prefix) {
  return prefix + "/vpn/sessions/" + std::to_string(id) + "/end";
}

std::vector<std::int64_t> FakeLeases::activeIds() const {
  std::vector<std::int64_t> out;
  for (const auto& [id, lease] : leases)
    if (!lease.ended) out.push_back(id);
  return out;
}

void SessionLeaseApiFixtures::install(FakeNelvoService& service, std::shared_ptr<FakeLeases> leases,
                                      const std::string& prefix) {
  FakeNelvoService* svc = &service;
  service.on("POST", prefix + "/vpn/sessions/start", [svc, leases, prefix](const FakeRequest& r) {
    // Only the start checks the bearer; usage and end go by the lease_token in the body.
    if (!leases->accountToken.empty() && r.header("Authorization") != "Bearer " + leases->accountToken)
      return unauthenticated();
    json body = r.json().value_or(json::object());
    // A missing id has size 0 and "abcdefg" 7, so both get 422 before a lease id is used up.
    if (body.value("device_id", "").size() < 8)
      return FakeResponse::json(422, json{{"success", false}, {"error_code", "validation_error"}});
    FakeLease lease;
    lease.id = leases->nextId++;
    lease.token = "lease-token-" + std::to_string(lease.id);
    lease.startBody = body;
    leases->leases[lease.id] = lease;
    // Runs inside a handler, so service.on() must accept new routes while a request is being
    // answered.
    installLeaseRoutes(*svc, leases, lease.id, prefix);
    return FakeResponse::json(
        201, json{{"success", true}, {"data", {{"session", leaseJson(*leases, leases->leases[lease.id])}}}});
  });
  service.on("POST", prefix + "/vpn/servers/feedback", [](const FakeRequest&) {
    return FakeResponse::json(202, json{{"success", true}, {"message", "Thanks"}});
  });
}

FakeResponse SessionLeaseApiFixtures::refusal(int status, const std::string& errorCode,
                                              std::optional<json> retryAfterSeconds,
                                              std::optional<std::string> message) {
  json body{{"success", false}, {"error_code", errorCode}};
  if (message) body["message"] = *message;
  // Passed as JSON so that a test can send a number, a string or another type.
  if (retryAfterSeconds) body["retry_after_seconds"] = *retryAfterSeconds;
  return FakeResponse::json(status, body);
}

}  // namespace nelvo::test
