#include "core/utils/dev_trace.h"

#include <glib.h>

#include "core/utils/log_redaction.h"

namespace nelvo {

namespace {
std::function<void(const std::string&, const std::string&)>& sinkRef() {
  static std::function<void(const std::string&, const std::string&)> sink;
  return sink;
}
}  // namespace

bool devTraceRead() { return sinkRef() || !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "nelvo"); }

void devTrace(const std::string& line, const std::string& source) {
  // No sink and debug output off: nobody reads the line, and redacting the
  // counters traced every few seconds of a connection would be work for nothing.
  if (!devTraceRead()) return;
  devTraceRedacted(LogRedaction::sanitize(line), source);
}

void devTraceRedacted(const std::string& line, const std::string& source) {
  if (sinkRef()) sinkRef()(source, line);
  if (source.empty()) g_log("nelvo", G_LOG_LEVEL_DEBUG, "%s", line.c_str());
  else g_log("nelvo", G_LOG_LEVEL_DEBUG, "[%s] %s", source.c_str(), line.c_str());
}

void setDevTraceSink(std::function<void(const std::string&, const std::string&)> sink) {
  sinkRef() = std::move(sink);
}

}  // namespace nelvo
