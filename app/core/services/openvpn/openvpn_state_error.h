#pragma once
// A precondition of the engine does not hold (program missing, capability
// missing). Its message is meant for the user's error channel.
#include <stdexcept>
#include <string>

namespace nelvo {

class OpenVpnStateError : public std::runtime_error {
 public:
  explicit OpenVpnStateError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace nelvo
