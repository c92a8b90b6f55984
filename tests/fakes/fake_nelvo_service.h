#pragma once
// A real HTTP server on 127.0.0.1 (random port) that answers from a script and
// records every request. Runs on the main loop, so the test drives it with
// runTask()/runLoopUntil().
//
//   FakeNelvoService svc;
//   svc.on("GET", "/api/v1/servers", {200, {}, R"({"servers":[]})"});
//   svc.onJson("POST", "/api/v1/login", 200, nlohmann::json{{"token", "t"}});
//   svc.enqueue("GET", "/api/v1/x", {503, {}, ""});  // first call, then the fixed answer
//   svc.stall("GET", "/api/v1/slow");                // never answers (until the service ends)
//   ... client.get(svc.baseUrl() + "/api/v1/servers") ...
//   svc.requests("GET", "/api/v1/servers").size()
//
// Routes match method and path exactly (path as received, still
// percent-encoded, without the query). A request with no route gets 404 with
// body {"error":"no route"}. Queued answers go first, in order; then the
// handler or fixed answer of the route.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nelvo::test {

struct FakeRequest {
  std::string method;
  std::string path;   // raw, percent-encoded as received
  std::string query;  // raw, without '?'; empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The requester's address as the server saw it ("127.0.0.1", "::1").
  std::string remoteHost;

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
  std::optional<std::string> queryParam(const std::string& name) const;  // decoded
  std::optional<nlohmann::json> json() const;
};

struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Never answer; the connection stays open until the service is destroyed.
  bool stall = false;
  // Answer after this many milliseconds of real time.
  int delayMs = 0;

  static FakeResponse json(int status, const nlohmann::json& body);
  static FakeResponse stalled();
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

// Which loopback address the fake listens on.
enum class FakeListen { ipv4, ipv6 };

class FakeNelvoService {
 public:
  // On 127.0.0.1 (or [::1]) at a free port.
  explicit FakeNelvoService(FakeListen family = FakeListen::ipv4);
  ~FakeNelvoService();
  FakeNelvoService(const FakeNelvoService&) = delete;
  FakeNelvoService& operator=(const FakeNelvoService&) = delete;

  // "http://127.0.0.1:<port>" (no trailing slash).
  std::string baseUrl() const;
  int port() const;

  void on(const std::string& method, const std::string& path, FakeResponse fixed);
  void on(const std::string& method, const std::string& path, FakeHandler handler);
  void onJson(const std::string& method, const std::string& path, int status, const nlohmann::json& body);
  // Answers for the next calls, used up in order before the route's own answer.
  void enqueue(const std::string& method, const std::string& path, FakeResponse response);
  void stall(const std::string& method, const std::string& path);
  // Default answer for requests without a route (404 unless set).
  void setFallback(FakeHandler handler);
  // Answers every request held by a stall with `response` now.
  void answerStalled(const FakeResponse& response);
  void clearRoutes();

  const std::vector<FakeRequest>& requests() const;
  std::vector<FakeRequest> requests(const std::string& method, const std::string& path) const;
  std::optional<FakeRequest> lastRequest() const;
  std::size_t requestCount() const;
  void clearRequests();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nelvo::test
