#pragma once
// Tests for and reads a log file for the logs screen. Errors reach the caller
// (std::system_error with the file system's errno). Reads go a slice per
// loop turn, so a large log does not hold up the window.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo {

class LogFileService {
 public:
  static platform::Task<bool> exists(std::string path);
  // The whole content; invalid UTF-8 sequences are replaced by U+FFFD.
  static platform::Task<std::string> readAsString(std::string path);
  static platform::Task<std::vector<std::uint8_t>> readAsBytes(std::string path);
};

}  // namespace nelvo
