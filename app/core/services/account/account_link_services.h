#pragma once
// Holders of the account's e-mail links: the verification link and the
// password reset link. The e-mail link listener creates them after the first
// frame; no link of this desktop system is meant for them, so they subscribe
// to nothing and handle none.
namespace nelvo {

class EmailVerificationLinkService {
 public:
  EmailVerificationLinkService() = default;
};

class AccountPasswordResetLinkService {
 public:
  AccountPasswordResetLinkService() = default;
};

}  // namespace nelvo
