/*
 * Holds the settings shown to the user as one SettingsStateData value and moves it through
 * loading, refreshing, updating, loaded and error. Reads and writes go through the functions in
 * Dependencies, and a new state passes through _updateState, which drops equal states and notifies
 * listeners. The two optimisation switches share one update path: a Flag supplies the texts and
 * member pointers, updateFlag runs the atomic operation and updateBody does a single attempt.
 * Since the manager may be destroyed during a wait, coroutines take a token from alive_ first and
 * check it before touching members again.
 */
#include "core/state/settings_state_manager.h"

#include "core/managers/server_manager.h"
#include "core/services/cache/app_cache_user_prefs.h"
#include "core/utils/app_logger.h"
#include "core/utils/error_text.h"
#include "platform/async/attempt.h"
#include "platform/async/clock.h"

namespace nelvo {

using platform::Task;

namespace {

constexpr const char* kSettingsModelCategory = "settings";
constexpr const char* kSettingsModelSystemCategory = "system";

std::string settingsModelBool(bool v) { return v ? "true" : "false"; }

// A failed result may carry no error object, and then a fixed text stands in for it.
std::string settingsWriteErrorText(const std::shared_ptr<const AppException>& error) {
  return error ? error->message() : std::string("unknown error");
}

enum class StoredSwitch { background, smartCache, killSwitch, alwaysKillSwitch };

// Only the chosen getter is called. prefs lives in the coroutine frame and so outlasts the awaited
// read; the cache is a plain pointer and must stay valid until the read is done.
Task<Result<bool>> readStoredSwitch(AppCacheService* cache, StoredSwitch which) {
  AppCacheUserPrefs prefs(*cache);
  Task<Result<bool>> reading = which == StoredSwitch::background   ? prefs.getBackgroundOptimization()
                               : which == StoredSwitch::smartCache ? prefs.getSmartCacheEnabled()
                               : which == StoredSwitch::killSwitch ? prefs.getKillSwitchEnabled()
                                                                   : prefs.getAlwaysEnableKillSwitchOnSwitch();
  Result<bool> read = co_await std::move(reading);
  co_return read;
}

// Handles background and smartCache only: anything other than background is written as the smart
// cache setting, so the kill switch values must not be passed in.
Task<Result<void>> writeStoredSwitch(AppCacheService* cache, StoredSwitch which, bool value) {
  AppCacheUserPrefs prefs(*cache);
  Task<Result<void>> writing =
      which == StoredSwitch::background ? prefs.setBackgroundOptimization(value) : prefs.setSmartCacheEnabled(value);
  Result<void> written = co_await std::move(writing);
  co_return written;
}

Task<nlohmann::json> serverCacheStats(ServerManager* servers) {
  nlohmann::json stats = co_await servers->getCacheStats();
  co_return stats;
}

}  // namespace

// The functions capture plain pointers, so cache and servers must outlive the returned
// Dependencies and the tasks they start. The lambdas are not coroutines themselves; they hand
// their values to free coroutines that copy them, so a running task does not depend on the lambda
// still existing.
SettingsStateManager::Dependencies SettingsStateManager::withStores(AppCacheService& cache, ServerManager& servers) {
  Dependencies d;
  AppCacheService* c = &cache;
  d.getBackgroundOptimization = [c] { return readStoredSwitch(c, StoredSwitch::background); };
  d.getSmartCacheEnabled = [c] { return readStoredSwitch(c, StoredSwitch::smartCache); };
  d.getKillSwitchEnabled = [c] { return readStoredSwitch(c, StoredSwitch::killSwitch); };
  d.getAlwaysEnableKillSwitchOnSwitch = [c] { return readStoredSwitch(c, StoredSwitch::alwaysKillSwitch); };
  d.setBackgroundOptimization = [c](bool v) { return writeStoredSwitch(c, StoredSwitch::background, v); };
  d.setSmartCacheEnabled = [c](bool v) { return writeStoredSwitch(c, StoredSwitch::smartCache, v); };
  ServerManager* s = &servers;
  d.getCacheStats = [s] { return serverCacheStats(s); };
  return d;
}

// The texts and accessors that tell the two optimisation choices apart.
struct SettingsStateManager::Flag {
  const char* name;            // "updateBackgroundOptimization"
  const char* currentLine;     // "Current background optimization: "
  const char* startLine;       // "Starting atomic operation for background optimization"
  const char* setterName;      // "setBackgroundOptimization"
  const char* savedLine;       // "Background optimization saved successfully, updating state"
  const char* failedLogLine;   // "Failed to save background optimization: "
  const char* failedAttempt;   // "Failed to save background optimization setting: "
  // Member pointers let one update routine serve both settings: field reads the value now held.
  bool SettingsStateData::*field;
  // Selects the entry in Changes that carries the new value into copyWith.
  std::optional<bool> SettingsStateData::Changes::*change;
  // The setter may be an empty function; updateBody then counts the write as successful.
  std::function<Task<Result<void>>(bool)> Dependencies::*setter;
};

namespace {

const SettingsStateManager::Flag* settingsBackgroundFlag();
const SettingsStateManager::Flag* settingsSmartCacheFlag();

}  // namespace

const char* settingsStateName(SettingsState state) {
  switch (state) {
    case SettingsState::initial: return "initial";
    case SettingsState::loading: return "loading";
    case SettingsState::loaded: return "loaded";
    case SettingsState::refreshing: return "refreshing";
    case SettingsState::updating: return "updating";
    case SettingsState::error: return "error";
  }
  // Reached only for a value outside the enumerators.
  return "initial";
}

// An entry of Changes that is not set keeps the value held, so a caller names just what differs.
// This is also why a missing cacheStats never erases earlier figures.
SettingsStateData SettingsStateData::copyWith(SettingsState newState, const Changes& c) const {
  SettingsStateData next = *this;
  next.state = newState;
  if (c.backgroundOptimization) next.backgroundOptimization = *c.backgroundOptimization;
  if (c.smartCacheEnabled) next.smartCacheEnabled = *c.smartCacheEnabled;
  if (c.killSwitchEnabled) next.killSwitchEnabled = *c.killSwitchEnabled;
  if (c.alwaysEnableKillSwitchOnSwitch) next.alwaysEnableKillSwitchOnSwitch = *c.alwaysEnableKillSwitchOnSwitch;
  if (c.cacheStats) next.cacheStats = c.cacheStats;
  if (c.lastUpdated) next.lastUpdated = *c.lastUpdated;
  if (c.isRefreshingCache) next.isRefreshingCache = *c.isRefreshingCache;
  // Starting new work clears the old error: error with "x" followed by updating has no message,
  // while a direct step to loaded would keep "x".
  if (newState == SettingsState::loading || newState == SettingsState::refreshing ||
      newState == SettingsState::updating)
    next.errorMessage.reset();
  // Applied after the clearing above, so a message handed in with the change survives in any
  // state.
  if (c.errorMessage) next.errorMessage = c.errorMessage;
  return next;
}

// cacheStats and lastUpdated are left out of the comparison. _updateState therefore ignores a
// change in those two alone, and new figures have to arrive together with a change of state, as in
// refreshCacheStats.
bool SettingsStateData::operator==(const SettingsStateData& o) const {
  return state == o.state && language == o.language && backgroundOptimization == o.backgroundOptimization &&
         smartCacheEnabled == o.smartCacheEnabled && killSwitchEnabled == o.killSwitchEnabled &&
         alwaysEnableKillSwitchOnSwitch == o.alwaysEnableKillSwitchOnSwitch && errorMessage == o.errorMessage &&
         isRefreshingCache == o.isRefreshingCache;
}

SettingsStateManager::SettingsStateManager(Dependencies deps, AtomicStateUpdateService& atomic)
    : deps_(std::move(deps)), atomic_(atomic) {
  // Set directly, since there is no change to announce during construction.
  state_.lastUpdated = now();
}

std::int64_t SettingsStateManager::now() { return platform::Clock::current().wallNowMs(); }

// Stores first and notifies afterwards, so a listener that reads the manager sees the new state.
// After dispose the state still changes, but listeners are no longer called.
void SettingsStateManager::_updateState(SettingsStateData next) {
  if (next == state_) return;
  state_ = std::move(next);
  if (!disposed_) notifyListeners();
}

void SettingsStateManager::reset() {
  SettingsStateData fresh;
  fresh.lastUpdated = now();
  _updateState(std::move(fresh));
}

void SettingsStateManager::dispose() { disposed_ = true; }

// Gives no value both when there is no getter and when the awaited load fails. Callers pass that
// on to copyWith, so a failed load still ends in the loaded state.
Task<std::optional<nlohmann::json>> SettingsStateManager::loadCacheStats() {
  if (!deps_.getCacheStats) co_return std::nullopt;
  Task<nlohmann::json> loading = deps_.getCacheStats();
  auto loaded = co_await platform::attempt(std::move(loading));
  if (!loaded) co_return std::nullopt;  // a failed load keeps the figures held
  std::optional<nlohmann::json> stats(std::move(loaded.value()));
  co_return stats;
}

Task<void> SettingsStateManager::initialize() {
  // Taken before the first wait, because a token can only be fetched while the manager exists.
  const auto alive = alive_.token();
  _updateState(state_.copyWith(SettingsState::loading));
  std::exception_ptr failure;
  try {
    // keepOnFailure chooses the fallback for a setting that cannot be read: the value held when
    // the table is built, or false.
    struct Read {
      const char* line;
      std::function<Task<Result<bool>>()> Dependencies::*getter;
      bool keepOnFailure;
      bool current;
    };
    // With both held as true and both reads failing, smart cache stays true while the kill switch
    // becomes false. The row order matters, as the results are picked up by index below.
    const Read reads[] = {
        {"Settings init: Background optimization result: ", &Dependencies::getBackgroundOptimization, true,
         state_.backgroundOptimization},
        {"Settings init: Smart cache enabled result: ", &Dependencies::getSmartCacheEnabled, true,
         state_.smartCacheEnabled},
        {"Settings init: Kill switch enabled result: ", &Dependencies::getKillSwitchEnabled, false, false},
        {"Settings init: Always enable KS on switch result: ", &Dependencies::getAlwaysEnableKillSwitchOnSwitch, false,
         false},
    };
    bool values[4] = {};
    for (int i = 0; i < 4; ++i) {
      const Read& r = reads[i];
      bool value = r.keepOnFailure ? r.current : false;
      // Without a getter the fallback stands and nothing is logged.
      if (const auto& get = deps_.*r.getter) {
        Task<Result<bool>> reading = get();
        Result<bool> read = co_await std::move(reading);
        // The manager may have gone during the read. The table and the values live in the
        // coroutine frame, but state_ and deps_ do not.
        if (alive.expired()) co_return;
        AppLogger::info(std::string(r.line) + (read.isSuccess() ? settingsModelBool(read.data().value_or(value)) : "failed"),
                        kSettingsModelCategory);
        // A successful read without data, as for a setting never stored, keeps the fallback as
        // well.
        if (read.isSuccess() && read.data()) value = *read.data();
      }
      values[i] = value;
    }
    std::optional<nlohmann::json> stats = co_await loadCacheStats();
    if (alive.expired()) co_return;
    SettingsStateData::Changes changes;
    // Indexes follow the rows of reads: 0 background, 1 smart cache, 2 kill switch, 3 always
    // enable on switch. Moving a row means changing these lines too.
    changes.backgroundOptimization = values[0];
    changes.smartCacheEnabled = values[1];
    changes.killSwitchEnabled = values[2];
    changes.alwaysEnableKillSwitchOnSwitch = values[3];
    changes.cacheStats = std::move(stats);
    changes.lastUpdated = now();
    // All four values and the figures are applied in one step, so listeners never see a
    // half-loaded mix.
    _updateState(state_.copyWith(SettingsState::loaded, changes));
    AppLogger::info("SettingsStateManager initialization completed successfully", kSettingsModelCategory);
  } catch (...) {
    failure = std::current_exception();
  }
  // The liveness check comes before the error handling because that changes state_ as well.
  if (!failure || alive.expired()) co_return;
  AppLogger::error("SettingsStateManager initialization failed", kSettingsModelCategory, errorText(failure));
  // Only the message and the time change here; settings read before the failure are dropped and
  // the previous ones stay.
  SettingsStateData::Changes changes;
  changes.errorMessage = "Failed to initialize settings: " + errorText(failure);
  changes.lastUpdated = now();
  _updateState(state_.copyWith(SettingsState::error, changes));
}

Task<void> SettingsStateManager::refreshCacheStats() {
  const auto alive = alive_.token();
  AppLogger::info("Current cache stats: " + (state_.cacheStats ? state_.cacheStats->dump() : std::string("null")),
                  kSettingsModelSystemCategory);
  // The state and isRefreshingCache change together, so listeners hear of the start even when the
  // figures later turn out the same.
  SettingsStateData::Changes refreshing;
  refreshing.isRefreshingCache = true;
  _updateState(state_.copyWith(SettingsState::refreshing, refreshing));
  std::exception_ptr failure;
  try {
    std::optional<nlohmann::json> stats = co_await loadCacheStats();
    if (alive.expired()) co_return;
    // If the load gave nothing, cacheStats stays unset here and the earlier figures remain, while
    // lastUpdated still moves on.
    SettingsStateData::Changes done;
    done.cacheStats = std::move(stats);
    done.isRefreshingCache = false;
    done.lastUpdated = now();
    _updateState(state_.copyWith(SettingsState::loaded, done));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || alive.expired()) co_return;
  SettingsStateData::Changes failed;
  failed.errorMessage = "Failed to refresh cache stats: " + errorText(failure);
  // Must be reset on this path too, or the refresh would seem to run on beside the error.
  failed.isRefreshingCache = false;
  failed.lastUpdated = now();
  _updateState(state_.copyWith(SettingsState::error, failed));
}

Task<void> SettingsStateManager::updateBackgroundOptimization(bool value) {
  AppLogger::info("updateBackgroundOptimization(" + settingsModelBool(value) + ") called", kSettingsModelSystemCategory);
  co_await updateFlag(*settingsBackgroundFlag(), value);
}

Task<void> SettingsStateManager::updateSmartCacheEnabled(bool value) {
  AppLogger::info("updateSmartCacheEnabled(" + settingsModelBool(value) + ") called", kSettingsModelSystemCategory);
  co_await updateFlag(*settingsSmartCacheFlag(), value);
}

// Runs the change as an atomic operation and turns a failed result into the error state. The
// success state is set by updateBody, so nothing but a log line is left to do here.
Task<void> SettingsStateManager::updateFlag(const Flag& flag, bool value) {
  const auto alive = alive_.token();
  AppLogger::info(std::string(flag.currentLine) + settingsModelBool(state_.*flag.field), kSettingsModelSystemCategory);
  // The Flag objects are function-local statics, so the pointer stays valid however long an
  // attempt runs.
  const Flag* f = &flag;
  // The service can call this again for a retry. Captures are copies, and updateBody is static and
  // receives them as arguments, so an attempt's coroutine frame holds all it needs.
  AtomicStateUpdateService::Operation body = [this, f, value, alive](platform::CancelToken token) {
    return updateBody(this, f, value, std::move(token), alive);
  };
  Task<AtomicOperationResult> running = atomicOperation(std::move(body), AtomicOperationConfig::withDefaults());
  AtomicOperationResult result = co_await std::move(running);
  if (alive.expired()) co_return;
  // The setting itself keeps its old value after a failed write, since updateBody changes it only
  // once the write has succeeded. Only the message, the time and the state move.
  if (!result.success) {
    const std::string text = result.error.value_or("Atomic operation failed");
    AppLogger::error("Atomic operation failed: " + text, kSettingsModelSystemCategory);
    SettingsStateData::Changes failed;
    failed.errorMessage = text;
    failed.lastUpdated = now();
    _updateState(state_.copyWith(SettingsState::error, failed));
    co_return;
  }
  AppLogger::info(std::string(flag.name) + " completed successfully", kSettingsModelSystemCategory);
}

// One attempt. An attempt the service gave up on (its token cancelled) moves
// nothing and writes nothing from then on: its retry is the one that counts.
Task<bool> SettingsStateManager::updateBody(SettingsStateManager* self, const Flag* flag, bool value,
                                            platform::CancelToken token, platform::AliveToken alive) {
  // The first test protects self, which may no longer exist; the second stops an attempt that was
  // cancelled before it began.
  if (alive.expired() || token.isCancelled()) co_return false;
  AppLogger::info(flag->startLine, kSettingsModelSystemCategory);
  // Also clears the error of an earlier failure through copyWith.
  self->_updateState(self->state_.copyWith(SettingsState::updating));
  AppLogger::info(std::string("Calling _appCacheService.") + flag->setterName + "(" + settingsModelBool(value) + ")",
                  kSettingsModelSystemCategory);
  const auto& set = self->deps_.*flag->setter;
  // Starts as success so that, without a setter, the new value is simply taken into the state.
  Result<void> written = Result<void>::success();
  if (set) {
    Task<Result<void>> writing = set(value);
    written = co_await std::move(writing);
  }
  // Checked again because both can change during the write. The value may already be stored by
  // then, but this attempt no longer touches the state.
  if (alive.expired() || token.isCancelled()) co_return false;
  AppLogger::info(std::string(flag->setterName) + " result: " + settingsModelBool(written.isSuccess()), kSettingsModelSystemCategory);
  if (!written.isSuccess()) {
    const std::string why = settingsWriteErrorText(written.error());
    AppLogger::error(flag->failedLogLine + why, kSettingsModelSystemCategory);
    // Leaves before the new value reaches the state. With the error "disk full" the text reads
    // "Failed to save background optimization setting: disk full" for the background flag.
    throw std::runtime_error(flag->failedAttempt + why);
  }
  AppLogger::info(flag->savedLine, kSettingsModelSystemCategory);
  SettingsStateData::Changes saved;
  // For the background flag this sets backgroundOptimization alone; the other entries stay unset
  // and copyWith keeps their values.
  saved.*flag->change = value;
  saved.lastUpdated = now();
  self->_updateState(self->state_.copyWith(SettingsState::loaded, saved));
  AppLogger::info("State updated to loaded with new value: " + settingsModelBool(value), kSettingsModelSystemCategory);
  co_return true;
}

namespace {

// Created on first use and kept until the program ends. The initialisers follow the field order of
// Flag, and as seven of them are plain strings, two swapped texts would still compile.
const SettingsStateManager::Flag* settingsBackgroundFlag() {
  static const SettingsStateManager::Flag f{"updateBackgroundOptimization",
                                            "Current background optimization: ",
                                            "Starting atomic operation for background optimization",
                                            "setBackgroundOptimization",
                                            "Background optimization saved successfully, updating state",
                                            "Failed to save background optimization: ",
                                            "Failed to save background optimization setting: ",
                                            &SettingsStateData::backgroundOptimization,
                                            &SettingsStateData::Changes::backgroundOptimization,
                                            &SettingsStateManager::Dependencies::setBackgroundOptimization};
  return &f;
}

// Same layout as the background flag. The log text and the exception text are separate fields even
// though they read alike here, because updateBody uses each in its own place.
const SettingsStateManager::Flag* settingsSmartCacheFlag() {
  static const SettingsStateManager::Flag f{"updateSmartCacheEnabled",
                                            "Current smart cache enabled: ",
                                            "Starting atomic operation for smart cache",
                                            "setSmartCacheEnabled",
                                            "Smart cache setting saved successfully, updating state",
                                            "Failed to save smart cache setting: ",
                                            "Failed to save smart cache setting: ",
                                            &SettingsStateData::smartCacheEnabled,
                                            &SettingsStateData::Changes::smartCacheEnabled,
                                            &SettingsStateManager::Dependencies::setSmartCacheEnabled};
  return &f;
}

}  // namespace

}  // namespace nelvo
