/*
 * Collects the application log lines written while the object lives, so that a test can count or
 * search them by substring and print them all when it fails.
 */
#pragma once
// Log capture for the window and tray service tests.
#include <algorithm>
#include <string>
#include <vector>

#include "core/utils/app_logger.h"

namespace nelvo::testing {

class ShellLogCapture {
 public:
  ShellLogCapture()
      : sub_(AppLogger::appLogStream().listen([this](const std::string& line) { lines_.push_back(line); })) {}
  // Counts matching lines, not matches: a line that holds the text twice counts once.
  int count(const std::string& text) const {
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  bool has(const std::string& text) const { return count(text) > 0; }
  std::string all() const {
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
  // Declared after lines_ so that it is destroyed first: the listener writes into lines_ and must
  // be gone before the vector is.
  platform::Subscription sub_;
};

}  // namespace nelvo::testing
