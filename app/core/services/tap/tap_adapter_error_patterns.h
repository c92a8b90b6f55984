#pragma once
// Phrases that mark an error text as a virtual-adapter problem.
#include <array>
#include <string>
#include <string_view>

namespace nelvo {

class TapAdapterErrorPatterns {
 public:
  static const std::array<std::string_view, 28>& phrases();
  // Case-sensitive: the caller lower-cases the message first.
  static bool matchesErrorMessage(const std::string& message);
};

}  // namespace nelvo
