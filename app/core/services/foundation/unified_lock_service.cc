/*
 * Keeps a table of named operations in progress and refuses to start one that is already active or
 * clashes with another. acquire() checks the name against a fixed list, stores an entry and
 * returns an owner carrying a run id; finishRun() and releaseLock() use that id to tell the
 * current holder from an earlier one. Taking or releasing a lock also emits an event, after the
 * table has changed, so code reacting to it finds the new state.
 */
#include "core/services/foundation/unified_lock_service.h"
#include "core/utils/error_text.h"

#include <ctime>
#include <stdexcept>

#include "core/exceptions/app_exception.h"
#include "core/utils/dev_trace.h"

namespace nelvo {

namespace {

const char* kUnifiedLockServiceSource = "UnifiedLockService";

struct NameCategory {
  const char* name;
  OperationCategory category;
};

// Doubles as the list of permitted operations: a name absent here makes acquire() throw. A new
// operation therefore needs a row, and also a place in the conflict groups if it must exclude
// others.
const NameCategory kNames[] = {
    {"connect_vpn", OperationCategory::connection}, {"disconnect_vpn", OperationCategory::connection},
    {"switch_server", OperationCategory::connection}, {"authenticate", OperationCategory::auth},
    {"refresh_token", OperationCategory::auth},      {"login", OperationCategory::auth},
    {"logout", OperationCategory::auth},             {"register", OperationCategory::auth},
    {"reset_password", OperationCategory::auth},     {"change_password", OperationCategory::auth},
    {"verify_email", OperationCategory::auth},       {"validate_session", OperationCategory::auth},
    {"load_servers", OperationCategory::ui},         {"get_current_ip", OperationCategory::ui},
    {"download_config", OperationCategory::ui},      {"refresh_data", OperationCategory::ui},
    {"save_settings", OperationCategory::ui},        {"load_settings", OperationCategory::ui},
    {"update_profile", OperationCategory::ui},       {"sync_data", OperationCategory::ui},
};

// Members of one group exclude each other, but the relation does not carry across groups:
// switch_server clashes with both connect_vpn and disconnect_vpn, while those two may be active
// together.
const std::vector<std::vector<std::string>> kConflictGroups = {
    {"connect_vpn", "switch_server"},
    {"disconnect_vpn", "switch_server"},
    {"login", "logout", "register"},
    {"authenticate", "refresh_token"},
    {"change_password", "reset_password"},
};

// Local time as "YYYY-MM-DD HH:MM:SS.mmmuuu".
std::string localTimeText(std::int64_t wallMs) {
  std::time_t secs = static_cast<std::time_t>(wallMs / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  // The clock gives milliseconds only, so the last three digits are a fixed 000: a time ending in
  // 7045 ms has seconds ending in 7 and the fraction .045000.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(wallMs % 1000));
  return buf;
}

}  // namespace

const char* operationCategoryName(OperationCategory c) {
  switch (c) {
    case OperationCategory::connection: return "connection";
    case OperationCategory::auth: return "auth";
    case OperationCategory::ui: return "ui";
    case OperationCategory::other: return "other";
  }
  // Reached only by a value outside the enum, for example one made by a cast.
  return "other";
}

std::string LockEvent::toString() const {
  return std::string("LockEvent(type: LockEventType.") + (type == LockEventType::locked ? "locked" : "released") +
         ", operation: " + operation + ", category: " + operationCategoryName(category) +
         ", time: " + localTimeText(timeMs) + ")";
}

std::optional<OperationCategory> UnifiedLockService::categoryOf(const std::string& name) {
  for (const auto& nc : kNames)
    if (name == nc.name) return nc.category;
  return std::nullopt;
}

bool UnifiedLockService::isValidOperation(const std::string& name) { return categoryOf(name).has_value(); }

// A running entry counts as active however old it is. Any other entry expires by age, and one
// exactly kLockTimeout old is still active.
bool UnifiedLockService::isActiveEntry(const Entry& e) const {
  if (e.running) return true;
  auto age = platform::Clock::current().monotonicNow() - e.acquiredAt;
  return age <= kLockTimeout;
}

// An expired entry may still sit in the table, so being found is not enough to count as active.
bool UnifiedLockService::isOperationActive(const std::string& name) const {
  auto it = locks_.find(name);
  return it != locks_.end() && isActiveEntry(it->second);
}

// The checks run in a fixed order: unknown name, same operation active, conflicting operations.
// allowConcurrent skips only the last, so the same operation still cannot be taken twice. The
// table is changed only after they have passed.
LockOwner UnifiedLockService::acquire(const std::string& name, bool allowConcurrent,
                                      const std::optional<std::string>& description) {
  auto category = categoryOf(name);
  if (!category) throw std::invalid_argument("Invalid operation type: " + name);
  if (isOperationActive(name))
    throw OperationAlreadyActiveException("Operation " + name + " is already active");
  if (!allowConcurrent) {
    std::vector<std::string> conflicts;
    for (const auto& group : kConflictGroups) {
      bool member = false;
      for (const auto& n : group) member = member || n == name;
      if (!member) continue;
      for (const auto& other : group) {
        if (other == name || !isOperationActive(other)) continue;
        // Keeps a name from being listed twice should two operations ever share more than one
        // group. If connect_vpn and disconnect_vpn are active, a request for switch_server reports
        // "connect_vpn, disconnect_vpn".
        bool seen = false;
        for (const auto& c : conflicts) seen = seen || c == other;
        if (!seen) conflicts.push_back(other);
      }
    }
    if (!conflicts.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < conflicts.size(); ++i) joined += (i ? ", " : "") + conflicts[i];
      throw OperationConflictException("Operation " + name + " conflicts with active operations: " + joined);
    }
  }
  auto& clock = platform::Clock::current();
  LockOwner owner{name, nextRunId_++};
  // Overwrites an expired entry of the same name, if there is one. The new run id makes the
  // earlier owner stale: after run 5 is replaced by run 6, finishRun() for 5 changes nothing.
  locks_[name] = Entry{*category, description, clock.monotonicNow(), clock.wallNowMs(), owner.runId, true};
  emit(name, *category, LockEventType::locked);
  devTrace(std::string("Operation locked: ") + name + " (" + operationCategoryName(*category) + ")", kUnifiedLockServiceSource);
  return owner;
}

void UnifiedLockService::finishRun(const LockOwner& owner) {
  auto it = locks_.find(owner.operation);
  // Another run may have replaced an expired entry of ours: leave it alone.
  if (it == locks_.end() || it->second.runId != owner.runId) return;
  // Copied first, because erasing the entry invalidates the iterator that the event data comes
  // from.
  auto category = it->second.category;
  locks_.erase(it);
  emit(owner.operation, category, LockEventType::released);
}

void lockTraceCompleted(const std::string& name) { devTrace("Operation completed: " + name, kUnifiedLockServiceSource); }
void lockTraceFailed(const std::string& name, std::exception_ptr error) {
  devTrace("Operation failed: " + name + " - " + errorText(error), kUnifiedLockServiceSource);
}

void UnifiedLockService::releaseLock(const std::string& name, std::optional<LockOwner> owner) {
  auto it = locks_.find(name);
  if (it == locks_.end() || !isActiveEntry(it->second)) return;
  // A running entry yields only to the owner with its run id; without an owner the request is
  // traced and refused. An entry that is not running can be released by name alone.
  if (it->second.running && !(owner && owner->runId == it->second.runId)) {
    devTrace("Lock release refused: " + name + " is held by a running operation", kUnifiedLockServiceSource);
    return;
  }
  auto category = it->second.category;
  locks_.erase(it);
  emit(name, category, LockEventType::released);
  devTrace("Lock manually released: " + name, kUnifiedLockServiceSource);
}

// Takes no owner, so running entries in the category are kept and only idle, unexpired ones are
// removed. Expired entries are passed over and emit no event.
void UnifiedLockService::releaseCategoryLocks(OperationCategory category) {
  int removed = 0;
  for (auto it = locks_.begin(); it != locks_.end();) {
    if (it->second.category == category && isActiveEntry(it->second)) {
      if (it->second.running) {
        devTrace("Lock release refused: " + it->first + " is held by a running operation", kUnifiedLockServiceSource);
        ++it;
        continue;
      }
      // The key lives inside the entry, so it has to be copied before the erase to be used in the
      // event.
      std::string name = it->first;
      it = locks_.erase(it);
      emit(name, category, LockEventType::released);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed > 0)
    devTrace("Released " + std::to_string(removed) + " locks in category " + operationCategoryName(category), kUnifiedLockServiceSource);
}

// Measured on the monotonic clock, so setting the system time does not distort it; an absent or
// expired entry gives nullopt.
std::optional<platform::Millis> UnifiedLockService::getOperationDuration(const std::string& name) const {
  auto it = locks_.find(name);
  if (it == locks_.end() || !isActiveEntry(it->second)) return std::nullopt;
  return platform::Clock::current().monotonicNow() - it->second.acquiredAt;
}

void UnifiedLockService::emit(const std::string& name, OperationCategory category, LockEventType type) {
  events_.add(LockEvent{name, category, type, platform::Clock::current().wallNowMs()});
}

// Emits no release events. Run ids start again at 1, so an owner kept from before the reset could
// match a new entry and must be discarded.
void UnifiedLockService::resetForTesting() {
  locks_.clear();
  nextRunId_ = 1;
}

}  // namespace nelvo
