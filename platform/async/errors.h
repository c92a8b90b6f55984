#pragma once
#include <stdexcept>
#include <string>

namespace nelvo::platform {

// A time limit ran out before the awaited work finished.
class TimeoutError : public std::runtime_error {
 public:
  explicit TimeoutError(const std::string& what = "operation timed out") : std::runtime_error(what) {}
};

// The work was cancelled through its CancelToken.
class CancelledError : public std::runtime_error {
 public:
  explicit CancelledError(const std::string& what = "operation cancelled") : std::runtime_error(what) {}
};

}  // namespace nelvo::platform
