#include "core/services/auth/auth_server_list_fetcher.h"

#include <stdexcept>

#include "platform/io/json_read.h"

namespace nelvo {

namespace {

using json = nlohmann::json;

std::optional<std::string> firstNonEmptyText(const json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto text = ModelJson::textOf(object, key);
    if (text && !text->empty()) return text;
  }
  return std::nullopt;
}

std::optional<std::string> revisionFrom(const json& body, const char* snake, const char* camel) {
  const json& data = ModelJson::member(body, "data");
  if (data.is_object()) {
    if (auto r = firstNonEmptyText(data, {snake, camel})) return r;
  }
  return firstNonEmptyText(body, {snake, camel});
}

}  // namespace

AuthServerListFetcher::AuthServerListFetcher(std::string baseUrl, std::shared_ptr<platform::HttpClient> http)
    : api_(std::move(baseUrl), http ? std::move(http) : std::make_shared<platform::HttpClient>()) {}

std::vector<VpnServer> AuthServerListFetcher::_parseServers(const json& data) {
  std::vector<VpnServer> out;
  const json* list = nullptr;
  if (data.is_array()) {
    list = &data;
  } else if (data.is_object()) {
    const json& servers = ModelJson::member(data, "servers");
    if (servers.is_array())
      list = &servers;
    else
      out.push_back(VpnServer::fromJson(data));
  }
  if (list) {
    out.reserve(list->size());
    for (const auto& entry : *list) out.push_back(VpnServer::fromJson(entry));
  }
  return out;
}

std::optional<std::string> AuthServerListFetcher::_extractServersRevision(const json& body) {
  return revisionFrom(body, "servers_revision", "serversRevision");
}

std::optional<std::string> AuthServerListFetcher::_extractConfigsRevision(const json& body) {
  return revisionFrom(body, "configs_revision", "configsRevision");
}

std::optional<std::string> AuthServerListFetcher::_extractServersRevisionFromHeaders(
    const platform::HttpResponse& response) {
  auto value = response.trimmedHeader("x-servers-revision");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

platform::Task<ServerListFetchResult> AuthServerListFetcher::fetchIfChanged(
    std::optional<std::string> bearer, std::optional<std::string> ifNoneMatch,
    std::optional<std::string> knownServersRevision, std::function<void(std::string)> onConfigsRevision,
    bool useConditional) {
  // Only "Accept", the caller's bearer and the version tag: the catalogue is
  // cached by intermediaries on exactly these.
  ApiCall call("GET", "/vpn/servers");
  call.withQuery("per_page", "100");
  call.headers = ApiHeaderSet::acceptOnly;
  call.bearer = std::move(bearer);
  if (useConditional && ifNoneMatch && !ifNoneMatch->empty()) call.withHeader("If-None-Match", *ifNoneMatch);
  return run(api_, std::move(call), std::move(ifNoneMatch), std::move(knownServersRevision),
             std::move(onConfigsRevision));
}

platform::Task<ServerListFetchResult> AuthServerListFetcher::run(NelvoApi api, ApiCall call,
                                                                 std::optional<std::string> ifNoneMatch,
                                                                 std::optional<std::string> knownServersRevision,
                                                                 std::function<void(std::string)> onConfigsRevision) {
  ApiResponse answer = co_await api.send(std::move(call));
  // The caller keeps its cached list on any failure, so errors go to it as they came.
  answer.rethrowIfUnanswered();
  const platform::HttpResponse& response = answer.http;

  if (response.status == 304) {
    std::optional<std::string> etag = ifNoneMatch ? ifNoneMatch : response.trimmedHeader("etag");
    std::optional<std::string> revision =
        knownServersRevision ? knownServersRevision : _extractServersRevisionFromHeaders(response);
    co_return ServerListFetchResult::notModified(std::move(etag), std::move(revision));
  }
  if (response.status != 200) throw std::runtime_error("Server error: " + std::to_string(response.status));

  json body;
  try {
    body = json::parse(response.body);
  } catch (const std::exception&) {
    throw std::runtime_error("Invalid server list response");
  }
  if (!body.is_object()) throw std::runtime_error("Invalid server list response");
  const json& success = ModelJson::member(body, "success");
  if (!(success.is_boolean() && success.get<bool>())) {
    auto message = ModelJson::textOf(body, "error");
    throw std::runtime_error(message ? *message : std::string("Failed to fetch servers"));
  }
  if (onConfigsRevision) {
    if (auto configs = _extractConfigsRevision(body)) onConfigsRevision(*configs);
  }
  std::vector<VpnServer> servers = _parseServers(ModelJson::member(body, "data"));
  std::optional<std::string> etag = response.trimmedHeader("etag");
  std::optional<std::string> revision = _extractServersRevision(body);
  if (!revision) revision = etag;
  co_return ServerListFetchResult::updated(std::move(etag), std::move(servers), std::move(revision));
}

}  // namespace nelvo
