#pragma once
// The one process-wide logger. Every line is redacted before it goes anywhere
// (developer trace, live streams, files).
//
// Files: "app.logs" (application lines) and "linux.log" (the OpenVPN output
// lines) in the log directory (<application support>/logs). "openvpn.log" in
// the engine's profile directory belongs to the openvpn program alone: the
// logger only knows its path (for the logs screen) and never writes it, so the
// file the engine deletes before each start has exactly one writer.
//
// File access is plain POSIX I/O on the loop thread: a line is one write() on
// a descriptor opened with O_APPEND, so nothing sits in a user-space buffer.
#include <functional>
#include <optional>
#include <string>

#include "platform/async/stream.h"
#include "platform/async/task.h"

namespace nelvo {

class AppLogger {
 public:
  static void info(const std::string& message, const std::string& category = "general");
  static void warning(const std::string& message, const std::string& category = "general");
  static void error(const std::string& message, const std::string& category = "general",
                    const std::optional<std::string>& error = std::nullopt,
                    const std::optional<std::string>& stackTrace = std::nullopt);
  static void success(const std::string& message);
  static void system(const std::string& message);
  static void performance(const std::string& message);
  static void auth(const std::string& message, bool isError = false);
  static void network(const std::string& message, bool isError = false);
  static void cache(const std::string& message, bool isError = false);
  static void vpn(const std::string& message, bool mirrorToOpenVpnLog = false, bool isError = false);
  static void openvpn(const std::string& message);

  // The developer trace (devTrace): never persisted, never shown to users.
  // The message is redacted like every other line.
  static void trace(const std::string& source, const std::string& message);

  // Live streams for the logs screen (delivery in a later loop turn).
  static platform::Stream<std::string> appLogStream();
  static platform::Stream<std::string> openVpnLogStream();

  // --- File control. None of these fails its caller. The work is done
  // synchronously when the task runs.
  static platform::Task<void> setFileLoggingEnabled(bool enabled);
  static platform::Task<void> initializeFileLogging();
  static platform::Task<void> dispose();
  // Empties the log files and the expired archives; false on failure.
  static platform::Task<bool> clearLogs();
  // The path of "openvpn.log" in the engine's current profile directory
  // (none when the directory was never resolved).
  static platform::Task<std::optional<std::string>> ensureOpenVpnLogPath();

  struct Dependencies {
    // Where the engine keeps its profiles (none until the engine knows).
    std::function<std::optional<std::string>()> openVpnProfileDirectory;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  static bool fileLoggingEnabled();
  static bool fileLoggingActive();
  static std::optional<std::string> logDirectoryPath();
  static std::optional<std::string> appLogPath();
  static std::optional<std::string> linuxLogPath();
  static std::optional<std::string> openVpnLogPath();

  // Redaction of one text (the same rules every line goes through).
  static std::string sanitize(const std::string& text);

  // Constants.
  static constexpr long long kMaxLogBytes = 5'242'880;
  static constexpr int kRotationCheckEvery = 250;
  static constexpr long long kArchiveMaxAgeSeconds = 604'800;

  // Tests: forget every piece of state (files closed, choice off, counters 0).
  static void resetForTests();
};

}  // namespace nelvo
