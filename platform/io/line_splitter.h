#pragma once
// Cuts a byte stream into lines. A line ends at LF, CR or CRLF (a CRLF split
// across two chunks still counts as one ending); the text after the last
// ending is held back until more data arrives or finish() is called.
#include <functional>
#include <string>
#include <string_view>

namespace nelvo::platform {

class LineSplitter {
 public:
  using LineCallback = std::function<void(const std::string& line)>;
  explicit LineSplitter(LineCallback onLine) : onLine_(std::move(onLine)) {}

  // Feeds a chunk; calls onLine for every complete line in it.
  void feed(std::string_view chunk);
  // End of stream: a pending final line without an ending is delivered.
  void finish();
  bool hasPending() const { return !pending_.empty(); }

 private:
  LineCallback onLine_;
  std::string pending_;
  bool lastWasCr_ = false;
};

}  // namespace nelvo::platform
