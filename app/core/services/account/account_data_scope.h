#pragma once
// Whose data the account's own preferences are at this moment, and the keys
// that hold them. Favourites and their waiting toggles, the recent and the
// last selected server and the notices' flags belong to an account: one
// account's are never read for, shown to or sent for another.
//
//  - a signed-in account whose id is known: "account_<id>_<key>";
//  - no account signed in (nobody, or a shared VPN user without an account):
//    "no_account_<key>", data of nobody's account;
//  - an account signed in whose id is not known: no key at all, so reads
//    give nothing and writes are refused rather than put where another
//    account could find them.
//
// Every read takes the owner of that moment, so no store has to be told of a
// sign-in before it answers right. Listeners hear of each change of the
// owner (a sign-in, a sign-out, another account) to refresh what they show.
//
// Data that an earlier version kept device-wide under the plain keys is
// settled once, as soon as the stored sign-in has been read at start: the
// account signed in then wrote it and adopts it (a key it already holds a
// value for keeps that value); when no account is signed in then, nothing
// tells whose it was and it is dropped, rather than handed to whichever
// account signs in next.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/change_notifier.h"

namespace nelvo {

namespace platform {
class Preferences;
}

class AccountDataScope : public platform::ChangeNotifier {
 public:
  struct Owner {
    enum class Kind { noAccount, account, unknown };
    Kind kind = Kind::noAccount;
    std::int64_t id = 0;

    static Owner noAccount() { return {}; }
    static Owner account(std::int64_t id) { return {Kind::account, id}; }
    static Owner unknown() { return {Kind::unknown, 0}; }
    bool isAccount() const { return kind == Kind::account; }
    bool operator==(const Owner& other) const = default;
    // "account 42", "no account", "unknown account" (for logs).
    std::string describe() const;
  };

  // The sign-in state of the moment: its owner, and whether the stored
  // sign-in has been read yet (until then no account is known to be
  // signed in, and the plain keys of an earlier version stay as they are).
  struct SignIn {
    Owner owner;
    bool settled = false;
  };
  using Source = std::function<SignIn()>;

  // `source` is asked at every read; `legacyKeys` are the plain keys an
  // earlier version kept device-wide, settled as described above.
  AccountDataScope(platform::Preferences& preferences, Source source, std::vector<std::string> legacyKeys = {});
  // A scope whose owner never changes (tools and tests).
  AccountDataScope(platform::Preferences& preferences, Owner fixed);

  platform::Preferences& store() const { return prefs_; }
  Owner owner();
  // The key of `base` for the owner of this moment; none for an unknown
  // account.
  std::optional<std::string> key(std::string_view base);
  static std::optional<std::string> keyOf(const Owner& owner, std::string_view base);

  // Asks the source again and tells the listeners when the owner changed.
  void refresh();

 private:
  void settleLegacy(const Owner& owner);

  platform::Preferences& prefs_;
  Source source_;
  std::vector<std::string> legacyKeys_;
  bool legacySettled_ = false;
  std::optional<Owner> lastOwner_;
};

}  // namespace nelvo
