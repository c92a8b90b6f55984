#pragma once
// The pending flags of the inbox's notices and the two marks that keep the
// account's e-mail news from arriving twice, all in the preference store
// among the data of the account that is current (AccountDataScope): one
// account's notices never show in another's inbox. Every operation never
// fails: a store that cannot be read or written, or a signed-in account
// that is not known, answers the defaults below (nothing pending, news let
// through), because a lost hint must not break the caller.
#include <cstdint>
#include <optional>
#include <string>

namespace nelvo {

class AccountDataScope;

class AppNotificationCoordinator {
 public:
  static constexpr const char* kVpnConnectFailedPendingKey = "notice_vpn_connect_failed_pending";
  static constexpr const char* kVpnConnectFailedBodyKey = "notice_vpn_connect_failed_body";
  static constexpr const char* kLeakDetectedPendingKey = "notice_leak_detected_pending";
  static constexpr const char* kEmailVerifiedPendingKey = "notice_email_verified_pending";
  static constexpr const char* kEmailVerifiedLastNotifyKey = "email_verified_last_notify_ms";
  static constexpr const char* kEmailVerificationRequiredKey = "email_verification_required_notified";
  // E-mail-verified news closer than this to the last one let through is dropped.
  static constexpr std::int64_t kEmailVerifiedQuietMs = 15000;

  struct VpnConnectFailed {
    std::optional<std::string> body;
    bool pending = false;
  };

  explicit AppNotificationCoordinator(AccountDataScope& scope) : scope_(scope) {}

  VpnConnectFailed readVpnConnectFailed();
  void clearVpnConnectFailed();
  bool readLeakDetectedPending();
  void persistLeakDetected();
  void clearLeakDetected();
  bool readEmailVerifiedPending();
  void persistEmailVerified();
  void clearEmailVerified();
  // False when the last let-through news lies less than kEmailVerifiedQuietMs
  // back; otherwise remembers now and answers true.
  bool shouldNotifyEmailVerified();
  // True the first time only, until clearEmailVerificationRequiredDedup().
  bool shouldNotifyEmailVerificationRequired();
  void clearEmailVerificationRequiredDedup();

 private:
  bool noticeFlag(const char* key);
  void setNoticeFlag(const char* key);
  void removeNoticeKey(const char* key);

  AccountDataScope& scope_;
};

}  // namespace nelvo
