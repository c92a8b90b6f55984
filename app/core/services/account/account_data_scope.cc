/*
 * Maps a plain preference key to one that belongs to the current owner, asking the source for that
 * owner on each lookup. The first lookup that finds the sign-in settled also moves or drops the
 * device-wide legacy values, before its key is returned. A refresh compares the owner with the
 * last one seen and notifies listeners when it differs.
 */
#include "core/services/account/account_data_scope.h"

#include <utility>

#include "core/utils/app_logger.h"
#include "platform/io/preferences.h"

namespace nelvo {

namespace {

// Copies the value of `from` to `to` with its type; false when there is
// none or it could not be written.
bool copyValue(platform::Preferences& prefs, const std::string& from, const std::string& to) {
  // The typed getters are tried in turn, and the first that holds a value fixes the type written.
  // Presence is tested, not the value, so a stored false or 0 is copied too.
  if (auto list = prefs.getStringList(from)) return prefs.setStringList(to, *list);
  if (auto flag = prefs.getBool(from)) return prefs.setBool(to, *flag);
  if (auto whole = prefs.getInt(from)) return prefs.setInt(to, *whole);
  if (auto real = prefs.getDouble(from)) return prefs.setDouble(to, *real);
  if (auto text = prefs.getString(from)) return prefs.setString(to, *text);
  return false;
}

}  // namespace

std::string AccountDataScope::Owner::describe() const {
  switch (kind) {
    case Kind::account:
      return "account " + std::to_string(id);
    case Kind::unknown:
      return "unknown account";
    case Kind::noAccount:
      break;
  }
  return "no account";
}

AccountDataScope::AccountDataScope(platform::Preferences& preferences, Source source,
                                   std::vector<std::string> legacyKeys)
    : prefs_(preferences), source_(std::move(source)), legacyKeys_(std::move(legacyKeys)) {
  // Asks the source directly rather than through owner(), so construction settles no legacy keys.
  // The source must therefore already be callable here.
  lastOwner_ = source_().owner;
}

AccountDataScope::AccountDataScope(platform::Preferences& preferences, Owner fixed)
    : AccountDataScope(preferences, [fixed] { return SignIn{fixed, false}; }) {}

AccountDataScope::Owner AccountDataScope::owner() {
  const SignIn now = source_();
  if (now.settled && !legacySettled_) {
    // Set before the work, so the settling runs once per scope object even if a key could not be
    // moved.
    legacySettled_ = true;
    settleLegacy(now.owner);
  }
  return now.owner;
}

std::optional<std::string> AccountDataScope::keyOf(const Owner& owner, std::string_view base) {
  switch (owner.kind) {
    case Owner::Kind::account:
      // For id 42 and base "recent" this gives "account_42_recent".
      return "account_" + std::to_string(owner.id) + "_" + std::string(base);
    case Owner::Kind::noAccount:
      return "no_account_" + std::string(base);
    case Owner::Kind::unknown:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> AccountDataScope::key(std::string_view base) { return keyOf(owner(), base); }

void AccountDataScope::refresh() {
  const Owner now = owner();
  if (lastOwner_ && *lastOwner_ == now) return;
  AppLogger::info("Account data now of " + std::string(now.isAccount() ? "the signed-in account" : now.describe()),
                  "account");
  // Stored before the listeners run, so a listener that calls refresh() again finds the same owner
  // and returns instead of notifying in a loop.
  lastOwner_ = now;
  notifyListeners();
}

void AccountDataScope::settleLegacy(const Owner& owner) {
  int adopted = 0;
  int dropped = 0;
  for (const std::string& legacy : legacyKeys_) {
    if (!prefs_.containsKey(legacy)) continue;
    if (owner.isAccount()) {
      const std::string target = *keyOf(owner, legacy);
      // A value the account already has is newer than the device-wide one.
      if (!prefs_.containsKey(target)) {
        // The copy comes before the removal below, and a failed copy skips that removal, so the
        // value is not lost. With three legacy keys, one copied, one already held by the account
        // and one failing, the counts end as 1 adopted and 1 dropped.
        if (!copyValue(prefs_, legacy, target)) {
          // Kept where it is: the next start tries again.
          AppLogger::warning("Could not move device-wide " + legacy + " to the signed-in account", "account");
          continue;
        }
        ++adopted;
      } else {
        ++dropped;
      }
    } else {
      ++dropped;
    }
    if (!prefs_.remove(legacy)) AppLogger::warning("Could not remove device-wide " + legacy, "account");
  }
  if (adopted > 0 || dropped > 0)
    AppLogger::info("Device-wide account data settled: " + std::to_string(adopted) + " adopted by " +
                        (owner.isAccount() ? std::string("the signed-in account") : owner.describe()) + ", " +
                        std::to_string(dropped) + " dropped",
                    "account");
}

}  // namespace nelvo
