/*
 * Puts one GLib log writer in front of the default one for the whole process. Warning text is
 * copied into the current log, if there is one, and the negative-dimensions message fails the
 * running test with or without a log; every record then goes on to the default writer.
 */
#include "tests/ui/gtk_warning_log.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>

namespace nelvo::uitest {

namespace {

GtkWarningLog*& currentLog() {
  static GtkWarningLog* log = nullptr;
  return log;
}

}  // namespace

struct GtkWarningWriter {
  static GLogWriterOutput write(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (level & G_LOG_LEVEL_WARNING) {
      for (gsize i = 0; i < count; ++i) {
        // A negative length marks a nul-terminated string, which strstr needs; fields with an
        // explicit length are skipped.
        if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].length >= 0) continue;
        const char* message = static_cast<const char*>(fields[i].value);
        if (currentLog()) currentLog()->warnings_.emplace_back(message);
        if (std::strstr(message, "Drawing a gadget with negative dimensions"))
          ADD_FAILURE() << "GTK drew a box at a size it never gave it: " << message;
      }
    }
    return g_log_writer_default(level, fields, count, data);
  }
};

namespace {

// Installed before any test runs: GLib takes one writer for the process.
[[maybe_unused]] const bool gtkWarningWriterInstalled = [] {
  g_log_set_writer_func(&GtkWarningWriter::write, nullptr, nullptr);
  return true;
}();

}  // namespace

GtkWarningLog::GtkWarningLog() { currentLog() = this; }
// A newer log may have taken over, so only the current one clears the pointer.
GtkWarningLog::~GtkWarningLog() {
  if (currentLog() == this) currentLog() = nullptr;
}

}  // namespace nelvo::uitest
