#pragma once
// The developer trace: diagnostic lines for developers that never reach the log
// files or the logs screen. Shown on stderr when G_MESSAGES_DEBUG includes
// "nelvo" (or "all"); tests can capture them.
//
// Every line goes through the same redaction as a log line before it is shown
// or handed to the test hook: a trace line is as likely to carry a token as a
// log line.
#include <functional>
#include <string>

namespace nelvo {

void devTrace(const std::string& line, const std::string& source = "");

// Whether a trace line would reach anyone (a test sink, or debug output on):
// callers that put a line together every few seconds ask first.
bool devTraceRead();

// For the logger alone: `line` went through the redaction already.
void devTraceRedacted(const std::string& line, const std::string& source = "");

// Test hook: receives every trace line (with its source) while set.
void setDevTraceSink(std::function<void(const std::string& source, const std::string& line)> sink);

}  // namespace nelvo
