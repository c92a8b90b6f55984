#pragma once
// The developer trace: diagnostic lines for developers that never reach the log
// files or the logs screen. Shown on stderr when G_MESSAGES_DEBUG includes
// "nelvo" (or "all"); tests can capture them.
#include <functional>
#include <string>

namespace nelvo {

void devTrace(const std::string& line, const std::string& source = "");

// Test hook: receives every trace line (with its source) while set.
void setDevTraceSink(std::function<void(const std::string& source, const std::string& line)> sink);

}  // namespace nelvo
