#pragma once
// The connection layer's plain error: a message and nothing else. It is not
// an AppException; user-facing texts recognise it separately.
#include <stdexcept>
#include <string>

namespace nelvo {

class VpnException : public std::runtime_error {
 public:
  explicit VpnException(const std::string& message) : std::runtime_error(message), message_(message) {}
  const std::string& message() const { return message_; }
  // "VpnException: <message>"
  std::string toString() const { return "VpnException: " + message_; }

 private:
  std::string message_;
};

}  // namespace nelvo
