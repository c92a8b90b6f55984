#pragma once
// Finds the adapter control tool of the dormant adapter support. The tool
// belongs to another operating system; on Linux the search finds nothing.
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"

namespace nelvo {

class BinaryLocator {
 public:
  static platform::Task<std::optional<std::string>> findTapctlBinary();
  // Places searched, in order. Places relative to the working directory
  // (including the drive-letter paths, which Linux reads as relative names)
  // are searched only behind the developer switch.
  static std::vector<std::string> tapctlCandidates(const std::string& executableDir, const std::string& cwd,
                                                   bool developerSearch);
};

}  // namespace nelvo
