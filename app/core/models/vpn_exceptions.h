#pragma once
// The failures of the connect path besides VpnException. They live in a
// scope of their own: ActionAlreadyActiveException shares its name with the
// AppException kind of the foundation, which is a different type.
#include <stdexcept>
#include <string>

namespace nelvo::connect {

class ActionAlreadyActiveException : public std::runtime_error {
 public:
  ActionAlreadyActiveException(const std::string& message, std::string action)
      : std::runtime_error(message), action_(std::move(action)) {}
  const std::string& action() const { return action_; }
  std::string toString() const {
    return "ActionAlreadyActiveException: " + std::string(what()) + " (action: " + action_ + ")";
  }

 private:
  std::string action_;
};

class PartnerAccessDeniedException : public std::runtime_error {
 public:
  static constexpr const char* kCode = "partner_access_denied";
  explicit PartnerAccessDeniedException(std::string serverId)
      : std::runtime_error("PartnerAccessDeniedException(" + std::string(kCode) + ", " + serverId + ")"),
        serverId_(std::move(serverId)) {}
  const std::string& serverId() const { return serverId_; }
  std::string code() const { return kCode; }
  std::string toString() const { return what(); }

 private:
  std::string serverId_;
};

class PartnerCredentialsUnavailableException : public std::runtime_error {
 public:
  explicit PartnerCredentialsUnavailableException(const std::string& message) : std::runtime_error(message) {}
  std::string toString() const { return "PartnerCredentialsUnavailableException: " + std::string(what()); }
};

}  // namespace nelvo::connect
