/*
 * Carries favourites changes to the service over HTTP and keeps unsent toggles in the preference
 * store of the account that made them. A toggle goes through queue(), which merges it into the
 * stored operations and starts the debounce timer; the flush later sends them as one PATCH and
 * removes from the store what was accepted. PUT, GET and PATCH all take a turn in requests_ and
 * then call request(), which checks the gate, the session and the account before _withRetry()
 * sends. The answers refresh lastKnownVersion_, which the next flush sends along. request() takes
 * no turn itself, so its callers must hold one.
 */
#include "core/services/favorites/favorites_service.h"

#include <algorithm>
#include <stdexcept>

#include "core/services/account/account_data_scope.h"
#include "core/http/api_rate_limit_retry.h"
#include "core/utils/app_logger.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/io/json_read.h"
#include "platform/io/preferences.h"
#include "core/utils/error_text.h"
#include "core/utils/text_utils.h"

namespace nelvo {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Counts the first try too, so a request waits at most three times between its four sends.
constexpr int kToggleMaxAttempts = 4;
constexpr long long kFirstDelayMs = 250;
constexpr long long kMaxHintDelayMs = 30000;
// Limits only the grown delay. After a hinted wait of 10000 ms on a 5xx answer, growth would give
// 22000 ms, so the next wait falls back to 3000 ms unless a new hint comes.
constexpr long long kMaxGrownDelayMs = 3000;

bool isJson(const platform::HttpResponse& response) {
  std::optional<std::string> type = response.header("content-type");
  // A substring match, so "application/json; charset=utf-8" passes; a missing header counts as not
  // JSON.
  return type && type->find("application/json") != std::string::npos;
}

// The body as a JSON object, when the answer says it is JSON and it is one.
std::optional<json> bodyObject(const platform::HttpResponse& response) {
  if (response.body.empty() || !isJson(response)) return std::nullopt;
  // With exceptions switched off, malformed text gives a discarded value, which the next line
  // turns into "no object".
  json decoded = json::parse(response.body, nullptr, false);
  if (decoded.is_discarded() || !decoded.is_object()) return std::nullopt;
  return decoded;
}

platform::Task<bool> alwaysAllowed() { co_return true; }

// Fills in the gate and the call layer only. The session readers stay as given, and request()
// calls them without testing for an empty function, so they must be set.
FavoritesService::Dependencies withDefaults(FavoritesService::Dependencies deps) {
  if (!deps.shouldSync) deps.shouldSync = &alwaysAllowed;
  if (!deps.api) deps.api = std::make_shared<NelvoApi>();
  return deps;
}

// A flush whose toggles belong to an account that is no longer signed in.
struct OwnerGone : std::runtime_error {
  // A type of its own lets the flush tell a change of account from a real failure; other callers
  // still receive it as a std::runtime_error.
  OwnerGone() : std::runtime_error("the favourites operations belong to another account") {}
};

}  // namespace

FavoritesService::FavoritesService(AccountDataScope& scope, Dependencies dependencies)
    : scope_(scope), deps_(withDefaults(std::move(dependencies))) {
  // Done during construction, so older toggles are already under their account's key before this
  // object can queue or flush anything.
  adoptDeviceWideOperations();
}

// ---- pending toggles -------------------------------------------------------

namespace {

// The operations kept for `account` under `key`; an entry kept for another
// account, or unreadable, gives none.
FavoritesService::Operations readOperations(const platform::Preferences& prefs, const std::string& key,
                                            std::int64_t account) {
  FavoritesService::Operations out;
  std::optional<std::string> stored = prefs.getString(key);
  if (!stored) return out;
  json kept = json::parse(*stored, nullptr, false);
  // The account id inside the entry must match as well as the key. Unparsable text fails at
  // is_object(), so the later lookups are not reached.
  const bool owned = kept.is_object() && kept.contains("account_id") && kept["account_id"].is_number_integer() &&
                     kept["account_id"].get<std::int64_t>() == account && kept.contains("operations") &&
                     kept["operations"].is_array();
  if (!owned) return out;
  for (const json& record : kept["operations"]) {
    if (!record.is_object()) continue;
    const std::string op = record.value("op", "");
    const std::string id = record.contains("server_id") && record["server_id"].is_string()
                               ? record["server_id"].get<std::string>()
                               : std::string();
    // A record without a usable id or with an unknown operation is skipped alone; the valid ones
    // around it keep their order.
    if (id.empty() || (op != "add" && op != "remove")) continue;
    out.emplace_back(id, op);
  }
  return out;
}

}  // namespace

void FavoritesService::adoptDeviceWideOperations() {
  platform::Preferences& prefs = scope_.store();
  if (!prefs.containsKey(kPendingKey)) return;
  std::optional<std::string> stored = prefs.getString(kPendingKey);
  // A key without a readable string becomes a null value here and so ends in the branch that drops
  // the entry.
  json kept = stored ? json::parse(*stored, nullptr, false) : json();
  if (kept.is_object() && kept.contains("account_id") && kept["account_id"].is_number_integer()) {
    // Kept with the account that made them: they become that account's.
    const std::int64_t account = kept["account_id"].get<std::int64_t>();
    const std::string key = *AccountDataScope::keyOf(AccountDataScope::Owner::account(account), kPendingKey);
    // setString runs only when the account has no entry yet, so operations already kept under its
    // key are not overwritten. The stored text is copied unchanged, since both places use the same
    // format.
    if (!prefs.containsKey(key) && !prefs.setString(key, *stored)) {
      AppLogger::cache("Moving the stored favourites operations failed; kept for the next start", true);
      // Leaving before the removal below keeps the device-wide entry, so the next construction
      // tries the move again.
      return;
    }
  } else {
    // Unreadable, or kept without the account that made them: nobody may
    // send them.
    AppLogger::cache("Stored favourites operations without a readable account; dropped", true);
  }
  // Comes after the copy, so a stop between the two steps leaves the entry in both places rather
  // than in neither.
  prefs.remove(kPendingKey);
}

FavoritesService::Operations FavoritesService::pendingOperationsOf(std::int64_t account) const {
  const std::string key = *AccountDataScope::keyOf(AccountDataScope::Owner::account(account), kPendingKey);
  return readOperations(scope_.store(), key, account);
}

FavoritesService::Operations FavoritesService::pendingOperations() {
  const AccountDataScope::Owner owner = scope_.owner();
  if (!owner.isAccount()) return {};
  return pendingOperationsOf(owner.id);
}

// Replaces the account's whole entry, so callers must pass the complete list, freshly read. An
// empty list removes the entry, and having none to remove counts as success.
bool FavoritesService::savePending(std::int64_t account, const Operations& operations) {
  platform::Preferences& store = scope_.store();
  const std::string key = *AccountDataScope::keyOf(AccountDataScope::Owner::account(account), kPendingKey);
  bool saved = true;
  if (operations.empty()) {
    if (store.containsKey(key)) saved = store.remove(key);
  } else {
    ordered_json records = ordered_json::array();
    for (const auto& [id, op] : operations) records.push_back(ordered_json{{"op", op}, {"server_id", id}});
    saved = store.setString(key, ordered_json{{"account_id", account}, {"operations", records}}.dump());
  }
  if (!saved) AppLogger::cache("Saving the favourites operations failed", true);
  return saved;
}

bool FavoritesService::isCurrent(std::int64_t account) {
  const AccountDataScope::Owner owner = scope_.owner();
  return owner.isAccount() && owner.id == account;
}

// The public calls use this before they wait for their turn, which ties a request to the account
// at that moment even if another signs in while it waits.
std::int64_t FavoritesService::requireAccount() {
  const AccountDataScope::Owner owner = scope_.owner();
  if (!owner.isAccount()) throw std::runtime_error("Account sign-in required for favorites sync");
  return owner.id;
}

void FavoritesService::followAccount() {
  // The listener holds a weak pointer so that the scope does not keep the service alive.
  // weak_from_this() is empty until a shared_ptr owns the object, so this cannot be done in the
  // constructor.
  std::weak_ptr<FavoritesService> weak = weak_from_this();
  accountChanged_ = scope_.addListener([weak] {
    std::shared_ptr<FavoritesService> self = weak.lock();
    if (!self) return;
    // The version is the previous account's; its toggles stay kept for it.
    self->debounce_.cancel();
    // Without the reset, the new account's first PATCH would carry a version read from the
    // previous account's list.
    self->lastKnownVersion_.reset();
  });
}

void FavoritesService::enqueueAdd(std::string serverId, std::optional<std::int64_t> account) {
  // shared_from_this() hands the coroutine its own reference, so the service lives until the
  // queuing ends; it throws if no shared_ptr owns the service.
  platform::spawn(queue(shared_from_this(), serverId, "add", account));
}

void FavoritesService::enqueueRemove(std::string serverId, std::optional<std::int64_t> account) {
  platform::spawn(queue(shared_from_this(), serverId, "remove", account));
}

platform::Task<void> FavoritesService::queue(std::shared_ptr<FavoritesService> self, std::string serverId,
                                             std::string op, std::optional<std::int64_t> account) {
  // The ticket lives until the coroutine ends, so a later toggle cannot overtake an earlier one
  // that is still waiting for the gate.
  SerialTurns::Ticket turn = self->queuings_.enter();
  try {
    bool ready = co_await turn.wait();
    (void)ready;
    bool allowed = co_await self->deps_.shouldSync();
    // A toggle refused by the gate ends here and is not stored as pending.
    if (!allowed) co_return;
    if (!account) {
      // Taken after the gate: the account may have changed while it asked.
      const AccountDataScope::Owner owner = self->scope_.owner();
      if (owner.isAccount()) account = owner.id;
    }
    if (!account) {
      // Without an account the toggle stays in the local list only.
      AppLogger::cache("Favorites enqueue " + op + " not queued: no account is signed in");
      co_return;
    }
    // There is no wait between this read and the save below, so a flush resuming on the same
    // thread cannot change the entry in between and have its change overwritten.
    Operations pending = self->pendingOperationsOf(*account);
    auto it = std::find_if(pending.begin(), pending.end(), [&](const auto& entry) { return entry.first == serverId; });
    // The last toggle of a server wins, in the place of its first.
    if (it != pending.end()) {
      // Adding A, adding B and then removing A leaves [(A, remove), (B, add)]: one operation per
      // server, with A still first.
      it->second = op;
    } else {
      pending.emplace_back(serverId, op);
    }
    self->savePending(*account, pending);
    AppLogger::cache("Favorites enqueue " + op + ": serverId=" + serverId);
    // Another account's toggle waits until that account signs in again.
    if (self->isCurrent(*account)) self->scheduleFlush();
  } catch (...) {
    // The task was spawned and nobody awaits it, so a failure can only be logged here.
    AppLogger::cache("Favorites enqueue " + op + " failed: " + errorText(std::current_exception()), true);
  }
}

void FavoritesService::scheduleFlush() {
  std::weak_ptr<FavoritesService> weak = weak_from_this();
  // The flush reads the store when it runs, so toggles queued during the 450 ms go out in the same
  // PATCH. The weak pointer keeps a waiting timer from prolonging the service's life.
  debounce_ = platform::Timer::oneShot(kDebounce, [weak] {
    if (std::shared_ptr<FavoritesService> self = weak.lock()) platform::spawn(_flushPatchOps(self));
  });
}

void FavoritesService::resumePendingOperations() {
  if (pendingOperations().empty()) return;
  // A timer already running is left alone, since its flush will pick up all the waiting toggles
  // anyway.
  if (!debounce_.isActive()) scheduleFlush();
}

platform::Task<void> FavoritesService::_flushPatchOps(std::shared_ptr<FavoritesService> self) {
  // The turn comes before the store is read. Reading earlier could send again what a preceding
  // flush is just getting accepted.
  SerialTurns::Ticket turn = self->requests_.enter();
  bool ready = co_await turn.wait();
  (void)ready;
  // The toggles of the account signed in now; another account's stay kept
  // for it.
  const AccountDataScope::Owner owner = self->scope_.owner();
  if (!owner.isAccount()) co_return;
  // What is sent; toggles made meanwhile stay for the next flush.
  const Operations sent = self->pendingOperationsOf(owner.id);
  if (sent.empty()) co_return;
  ordered_json operations = ordered_json::array();
  for (const auto& [id, op] : sent) operations.push_back(ordered_json{{"op", op}, {"server_id", id}});
  // Read after the turn, so it includes the version brought by the request before this one.
  const std::optional<std::string> version = self->lastKnownVersion_;
  AppLogger::network("Flushing favorites PATCH ops: count=" + std::to_string(sent.size()));
  AppLogger::network("Using last_known_version=" + version.value_or("null") + " for PATCH flush");
  ordered_json body{{"operations", operations}};
  // With no known version the field is left out altogether rather than sent as null.
  if (version) body["last_known_version"] = *version;
  try {
    json answer = co_await self->request("PATCH", body, owner.id);
    // The gate said no inside request(), so nothing was sent. The operations stay stored, and no
    // new timer is started here.
    if (answer.is_object() && answer.value("status", "") == "skipped") {
      AppLogger::network("Favorites PATCH flush skipped; " + std::to_string(sent.size()) + " ops kept");
      co_return;
    }
    // Accepted: forget what was sent, unless the server was toggled again
    // meanwhile.
    Operations left = self->pendingOperationsOf(owner.id);
    for (const auto& entry : sent) {
      // Compares the id and the operation together. If (A, add) was sent and A was removed
      // meanwhile, the store holds (A, remove), which does not match and stays for the next flush.
      auto it = std::find(left.begin(), left.end(), entry);
      if (it != left.end()) left.erase(it);
    }
    self->savePending(owner.id, left);
    AppLogger::success("Favorites PATCH flushed successfully (" + std::to_string(sent.size()) + " ops)");
  } catch (const OwnerGone&) {
    // Another account signed in while the flush waited: the toggles stay
    // kept for the account that made them.
    AppLogger::network("Favorites PATCH flush held: another account is signed in");
  } catch (...) {
    // Kept in the store: sent again at the next flush or the next start.
    AppLogger::network("Favorites PATCH flush failed: " + errorText(std::current_exception()), true);
  }
}

// ---- requests --------------------------------------------------------------

platform::Task<json> FavoritesService::putFavorites(std::vector<std::string> serverIds) {
  const std::int64_t account = requireAccount();
  json answer = co_await putFavoritesOf(account, std::move(serverIds));
  co_return answer;
}

// Sends the list exactly as given; pending toggles in the store are neither merged in nor cleared.
// An empty list goes out as an empty array.
platform::Task<json> FavoritesService::putFavoritesOf(std::int64_t account, std::vector<std::string> serverIds) {
  SerialTurns::Ticket turn = requests_.enter();
  bool ready = co_await turn.wait();
  (void)ready;
  ordered_json favorites = ordered_json::array();
  for (const std::string& id : serverIds) favorites.push_back(ordered_json{{"server_id", id}});
  ordered_json body{{"favorites", favorites}};
  json answer = co_await request("PUT", body, account);
  co_return answer;
}

// Sends the caller's operations directly, without reading or changing the stored ones.
platform::Task<json> FavoritesService::patchFavorites(std::vector<ordered_json> operations,
                                                      std::optional<std::string> lastKnownVersion) {
  const std::int64_t account = requireAccount();
  SerialTurns::Ticket turn = requests_.enter();
  bool ready = co_await turn.wait();
  (void)ready;
  ordered_json body{{"operations", ordered_json(operations)}};
  if (lastKnownVersion) body["last_known_version"] = *lastKnownVersion;
  json answer = co_await request("PATCH", body, account);
  co_return answer;
}

platform::Task<json> FavoritesService::getFavorites() {
  const std::int64_t account = requireAccount();
  json answer = co_await getFavoritesOf(account);
  co_return answer;
}

platform::Task<json> FavoritesService::getFavoritesOf(std::int64_t account) {
  // Reading takes a turn as well, so the list is not fetched while a PUT or PATCH from here is
  // still under way.
  SerialTurns::Ticket turn = requests_.enter();
  bool ready = co_await turn.wait();
  (void)ready;
  json answer = co_await request("GET", std::nullopt, account);
  co_return answer;
}

// The order matters: the gate may suspend, so the account check and the token come after it, with
// no wait between them. That way the token belongs to the account that was checked.
platform::Task<json> FavoritesService::request(std::string method, std::optional<ordered_json> body,
                                               std::int64_t owner) {
  bool allowed = co_await deps_.shouldSync();
  // A refusal by the gate is a normal answer, not an exception, so callers have to look for this
  // status before treating the result as accepted.
  if (!allowed) co_return json{{"status", "skipped"}};
  if (!deps_.hasTunnelSession()) throw std::runtime_error("Not authenticated");
  ApiCall call(method, kPath);
  if (body) {
    std::optional<std::string> username;
    // The user name is only extra information: if reading it fails, or it is empty, null is sent
    // and the request still goes out.
    try {
      username = deps_.tunnelUsername();
    } catch (...) {
      username.reset();
    }
    ordered_json withMeta = *body;
    withMeta["client_meta"] =
        ordered_json{{"username", username && !username->empty() ? ordered_json(*username) : ordered_json(nullptr)},
                     {"platform", "linux"}};
    call.jsonBody(withMeta);
  }
  // Checked with the token taken, after the last wait before the send.
  if (!isCurrent(owner)) throw OwnerGone();
  std::optional<std::string> bearer = deps_.accountBearer();
  if (!bearer || bearer->empty()) throw std::runtime_error("Account sign-in required for favorites sync");
  call.withBearer(*bearer);
  call.headers = ApiHeaderSet::standard;
  ApiResponse response = co_await _withRetry(std::move(call));
  // A version read for an account that is no longer signed in is not the
  // next one's.
  if (isCurrent(owner)) _updateVersionFromResponse(response.http);
  json parsed = _parseJsonResponse(response.http);
  co_return parsed;
}

// Repeats after network errors, timeouts, 429 and 5xx; any other outcome ends the loop at once.
// The caller keeps its turn during the waits, so other favourites requests wait too.
platform::Task<ApiResponse> FavoritesService::_withRetry(ApiCall call) {
  long long delayMs = kFirstDelayMs;
  for (int attempt = 1;; ++attempt) {
    // send() consumes its argument, so each attempt gets a fresh copy and the original stays
    // usable for the next.
    ApiCall attemptCall = call;
    ApiResponse response = co_await deps_.api->send(std::move(attemptCall));
    bool rateLimited = false;
    if (!response.answered) {
      const bool transient =
          response.error && (response.error->kind == ApiErrorKind::network || response.error->kind == ApiErrorKind::timeout);
      const std::string text = response.error && response.error->message ? *response.error->message : "no answer";
      if (!transient) {
        AppLogger::network("Non-retryable error on favorites request: " + text, true);
        // Raises the original error if there is one to raise; the throw below makes sure this
        // branch cannot fall through to a retry.
        response.rethrowIfUnanswered();
        throw std::runtime_error(text);
      }
      if (attempt == kToggleMaxAttempts) {
        response.rethrowIfUnanswered();
        throw std::runtime_error(text);
      }
      AppLogger::network("Transient network error on favorites request: " + text + " (attempt=" +
                             std::to_string(attempt) + ") | nextDelayMs=" + std::to_string(delayMs),
                         true);
    } else {
      const int status = response.status();
      // On the last attempt even a 429 or 5xx answer is returned, so that _parseJsonResponse can
      // take the error text from its body.
      if ((status != 429 && status < 500) || attempt == kToggleMaxAttempts) co_return response;
      rateLimited = status == 429;
      std::optional<long long> hint = _parseRetryAfterSeconds(response.http);
      // A hint of 5 gives 5000 ms and a hint of 60 is held to 30000 ms. Zero or negative hints are
      // ignored and the current delay stays.
      if (hint && *hint > 0) delayMs = platform::clampedProduct(*hint, 1000, kFirstDelayMs, kMaxHintDelayMs);
    }
    co_await platform::delay(platform::Millis(delayMs));
    // A rate limit keeps its wait; anything else backs off.
    if (!rateLimited) delayMs = std::min(delayMs * 22 / 10, kMaxGrownDelayMs);
  }
}

std::optional<long long> FavoritesService::_parseRetryAfterSeconds(const platform::HttpResponse& response) {
  // The body takes precedence: once it has the field, the header is not consulted, even if the
  // field's value turns out unreadable.
  if (std::optional<json> body = bodyObject(response)) {
    auto hint = body->find("retry_after_seconds");
    if (hint != body->end()) {
      if (hint->is_number_integer()) return hint->get<long long>();
      // Other types are tried as text: "30" gives 30, while 2.5 becomes "2.5", of which stoll
      // reads one character, so it gives no hint.
      const std::string text = hint->is_string() ? hint->get<std::string>() : hint->dump();
      try {
        std::size_t used = 0;
        long long seconds = std::stoll(text, &used);
        if (used == text.size()) return seconds;
      } catch (...) {
        // Not a whole number of seconds: no retry hint.
      }
      return std::nullopt;
    }
  }
  std::optional<std::string> header = response.header("retry-after");
  if (!header) return std::nullopt;
  try {
    std::size_t used = 0;
    long long seconds = std::stoll(*header, &used);
    // The whole header must be a number. "120" gives 120, "5s" is rejected here, and the date form
    // of Retry-After makes stoll throw, which also means no hint.
    if (used == header->size()) return seconds;
  } catch (...) {
    // Not a whole number of seconds: no retry hint.
  }
  return std::nullopt;
}

json FavoritesService::_parseJsonResponse(const platform::HttpResponse& response) {
  json map = bodyObject(response).value_or(json::object());
  // A success without a JSON object, such as an empty 204, becomes {"status": "ok"}, so callers
  // get a non-empty map that differs from "skipped".
  if (response.status >= 200 && response.status <= 299) return map.empty() ? json{{"status", "ok"}} : map;
  // "message" is tried before "error"; an empty or non-string value is passed over, down to the
  // plain status text.
  for (const char* key : {"message", "error"}) {
    auto it = map.find(key);
    if (it != map.end() && it->is_string() && !it->get<std::string>().empty())
      throw std::runtime_error(it->get<std::string>());
  }
  throw std::runtime_error("Server error: " + std::to_string(response.status));
}

void FavoritesService::_updateVersionFromResponse(const platform::HttpResponse& response) {
  try {
    std::optional<std::string> etag = response.header("etag");
    if (etag) {
      const std::string trimmed = text::trim(*etag);
      if (!trimmed.empty()) {
        // Stored at once, so it remains even if the body holds no version or reading it fails.
        lastKnownVersion_ = trimmed;
        AppLogger::network("Updated favorites version from ETag: " + trimmed);
      }
    }
    std::optional<json> body = bodyObject(response);
    if (!body) return;
    std::optional<std::string> version;
    auto data = body->find("data");
    // A version inside "data" is preferred; the top-level one is used when "data" is absent or has
    // no string version.
    if (data != body->end() && data->is_object() && data->contains("version") && (*data)["version"].is_string()) {
      version = (*data)["version"].get<std::string>();
    } else if (body->contains("version") && (*body)["version"].is_string()) {
      version = (*body)["version"].get<std::string>();
    }
    if (version && !version->empty()) {
      // Overrides the ETag: with ETag v7 and a body version v8, v8 is kept.
      lastKnownVersion_ = *version;
      AppLogger::network("Updated favorites version from JSON: " + *version);
    }
  } catch (...) {
    // A version that cannot be read leaves the last known one in place.
  }
}

}  // namespace nelvo
