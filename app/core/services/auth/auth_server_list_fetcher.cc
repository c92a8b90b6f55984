/*
 * Requests the server catalogue and turns the answer into rows, a version tag and a revision. A
 * fetch builds one call, sends it and branches on the status: 304 yields a not-modified result
 * without reading the body, 200 goes through the body reader, and any other status raises. The
 * body reader collects rows from parser callbacks and turns to the parsed document only when no
 * list was streamed. The sending coroutine is static and gets its own copy of the API handle, so
 * it uses no member of the fetcher while it waits.
 */
#include "core/services/auth/auth_server_list_fetcher.h"

#include <exception>
#include <functional>
#include <stdexcept>

#include "platform/io/json_list_reader.h"
#include "platform/io/json_read.h"

namespace nelvo {

namespace {

using json = nlohmann::json;

// Key order is priority. An empty text counts as absent, so a later key can still supply the
// value: {"servers_revision": "", "serversRevision": "r7"} gives "r7".
std::optional<std::string> firstNonEmptyText(const json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto text = ModelJson::textOf(object, key);
    if (text && !text->empty()) return text;
  }
  return std::nullopt;
}

// A revision inside "data" wins over one at the top level, whatever its spelling; the snake form
// is tried first only within the same object.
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

AuthServerListFetcher::ServerListBody AuthServerListFetcher::_readBody(
    std::string_view text, const std::function<void(std::string)>& onConfigsRevision) {
  // The list of servers is read entry by entry as the answer is parsed: a
  // catalogue of thousands is never held as a document beside its rows. A
  // row that cannot be read is raised only once the answer is known to be a
  // successful one, as a document read whole would have it.
  std::vector<VpnServer> rows;
  std::exception_ptr rowError;
  bool streamed = false;
  // Exceptions are held here rather than let through the parser, where the handler below would
  // turn a JSON one into "Invalid server list response". After the first failure the later rows
  // are skipped, as the answer can no longer succeed.
  auto take = [&](auto read) {
    if (rowError) return;
    try {
      rows.push_back(read());
    } catch (...) {
      rowError = std::current_exception();
    }
  };
  platform::JsonListReader::Handlers handlers;
  handlers.onObject = [&](const platform::FlatJsonObject& entry) { take([&] { return VpnServer::fromFields(entry); }); };
  handlers.onOther = [&](const json& entry) { take([&] { return VpnServer::fromJson(entry); }); };
  handlers.onList = [&] { streamed = true; };
  // Drops all that was gathered, a row error included, so a list that no longer counts cannot fail
  // the read. With `streamed` false again, the document is used unless another list is reported.
  handlers.onReplaced = [&] {
    rows.clear();
    rowError = nullptr;
    streamed = false;
  };
  static const std::vector<platform::JsonListReader::Path> kLists = {{"data"}, {"data", "servers"}};
  json body;
  try {
    body = platform::JsonListReader::parse(text, kLists, handlers);
  } catch (const json::exception&) {
    throw std::runtime_error("Invalid server list response");
  }
  if (!body.is_object()) throw std::runtime_error("Invalid server list response");
  // Only the JSON boolean true passes; a missing member, 1 or "true" is raised with the answer's
  // "error" text.
  const json& success = ModelJson::member(body, "success");
  if (!(success.is_boolean() && success.get<bool>())) {
    auto message = ModelJson::textOf(body, "error");
    throw std::runtime_error(message ? *message : std::string("Failed to fetch servers"));
  }
  if (onConfigsRevision) {
    if (auto configs = _extractConfigsRevision(body)) onConfigsRevision(*configs);
  }
  if (rowError) std::rethrow_exception(rowError);
  ServerListBody read;
  // Without a streamed list the rows come from the document, which covers a lone server object
  // under "data".
  read.servers = streamed ? std::move(rows) : _parseServers(ModelJson::member(body, "data"));
  read.serversRevision = _extractServersRevision(body);
  return read;
}

// Accepts an array, an object with a "servers" array, or an object that is itself one server (one
// row). Anything else, null included, gives no rows.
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
  // The tag is sent only for a conditional fetch, but `run` receives it either way and falls back
  // on it for a 304.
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

  // On 304 the caller's own tag and revision are kept; the headers only fill in what the caller
  // did not have.
  if (response.status == 304) {
    std::optional<std::string> etag = ifNoneMatch ? ifNoneMatch : response.trimmedHeader("etag");
    std::optional<std::string> revision =
        knownServersRevision ? knownServersRevision : _extractServersRevisionFromHeaders(response);
    co_return ServerListFetchResult::notModified(std::move(etag), std::move(revision));
  }
  if (response.status != 200) throw std::runtime_error("Server error: " + std::to_string(response.status));

  ServerListBody read = _readBody(response.body, onConfigsRevision);
  std::optional<std::string> etag = response.trimmedHeader("etag");
  std::optional<std::string> revision = std::move(read.serversRevision);
  // Copied, not moved, because the tag itself is still returned below.
  if (!revision) revision = etag;
  co_return ServerListFetchResult::updated(std::move(etag), std::move(read.servers), std::move(revision));
}

}  // namespace nelvo
