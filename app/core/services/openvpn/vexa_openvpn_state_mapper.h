#pragma once
// Engine state strings to the stage strings of the connection state machine.
#include <string>

namespace nelvo {

class VexaOpenVpnStateMapper {
 public:
  // Unknown, empty or blank input repeats the last stage ("disconnected" at first).
  std::string map(const std::string& state);
  const std::string& lastResult() const { return last_; }

 private:
  std::string last_ = "disconnected";
};

}  // namespace nelvo
