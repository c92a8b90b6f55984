/*
 * Builds time-stamped, redacted log lines and passes them to the developer trace, to two live
 * streams and, while file logging is active, to app.logs and linux.log. The public AppLogger
 * methods format a line and hand it to writeApp or writeOpenVpn, which feed the stream first and
 * then the file. Paths, descriptors and counters sit in one LoggerState that nothing here locks,
 * so callers have to keep to one thread. File logging must be enabled before initialization opens
 * the files; dispose closes them again. Oversized files are archived at initialization and, while
 * running, by checks posted to the event loop.
 */
#include "core/utils/app_logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/utils/dev_trace.h"
#include "core/utils/log_redaction.h"
#include "core/utils/text_utils.h"
#include "platform/async/clock.h"
#include "platform/io/file_util.h"
#include "platform/io/user_dirs.h"

namespace nelvo {

namespace {

// An open log file: the descriptor and the number of lines written to it
// since start (drives the size check on every 250th line).
struct Sink {
  // A value of -1 means closed, which is also what a failed open() leaves here. The line counters
  // live in LoggerState.
  int fd = -1;
  bool isOpen() const { return fd >= 0; }
};

// Enabled is what the caller asked for; active means that initialization opened both files. Active
// does not promise open sinks, since reopening during a rotation or a clear can fail, so writers
// check isOpen() as well.
struct LoggerState {
  bool fileLoggingEnabled = false;
  bool fileLoggingActive = false;
  Sink app;
  Sink linuxSink;
  std::optional<std::string> logDirectoryPath;
  std::optional<std::string> appLogPath;
  std::optional<std::string> openVpnLogPath;
  std::optional<std::string> linuxLogPath;
  // These are running totals: a check does not set them back, only resetForTests does. Just their
  // remainder matters.
  long long appWritesSinceCheck = 0;
  long long linuxWritesSinceCheck = 0;
  // Set while a rotation check is queued, so that each file has at most one waiting.
  bool appRotationPending = false;
  bool linuxRotationPending = false;
};

// The object is never destroyed, so a line logged while static objects are torn down at exit still
// finds its state. The two stream controllers below are kept the same way.
LoggerState& state() {
  static auto* s = new LoggerState();
  return *s;
}

platform::StreamController<std::string>& appController() {
  static auto* c = new platform::StreamController<std::string>();
  return *c;
}
platform::StreamController<std::string>& openVpnController() {
  static auto* c = new platform::StreamController<std::string>();
  return *c;
}

constexpr const char* kInfoIcon = "📣";
constexpr const char* kWarningIcon = "⚠️";
constexpr const char* kErrorIcon = "❌";
constexpr const char* kSuccessIcon = "✅";

using text::lower;

// Matching ignores case. An unknown category gives an empty string, and appLine then leaves two
// spaces before the level icon.
std::string categoryIcon(const std::string& category) {
  const std::string c = lower(category);
  if (c == "vpn") return "🔌";
  if (c == "auth") return "🔐";
  if (c == "network") return "🌐";
  if (c == "location") return "🌍";
  if (c == "cache") return "💾";
  if (c == "performance") return "📊";
  if (c == "security") return "🔒";
  if (c == "ui") return "🎨";
  if (c == "system") return "⚙️";
  if (c == "connection") return "🔄";
  return "";
}

struct LocalTime {
  std::tm tm{};
  int millis = 0;
};

LocalTime localNow() {
  const std::int64_t ms = platform::Clock::current().wallNowMs();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1 ms this
  // turns second 0 and -1 ms into second -1 and 999 ms.
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  LocalTime t;
  localtime_r(&secs, &t.tm);
  t.millis = millis;
  return t;
}

// [HH:MM:SS.mmm]
std::string timeStamp() {
  const LocalTime t = localNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "[%02d:%02d:%02d.%03d]", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millis);
  return buf;
}

// Local date and time in ISO 8601 form without zone, with milliseconds.
std::string isoNow() {
  const LocalTime t = localNow();
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.tm.tm_year + 1900, t.tm.tm_mon + 1,
                t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.millis);
  return buf;
}

// Lines reach here redacted already.
void debugOut(const std::string& line) { devTraceRedacted(line); }

// --- POSIX file helpers; every failure is reported by the return value only.

int openAppend(const std::string& path) {
  // O_APPEND puts each write at the current end, so a file truncated by path while open continues
  // from 0 without a gap of NUL bytes. O_CLOEXEC keeps the descriptor out of programs the process
  // starts. The mode 0600 applies only when the file is created.
  return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void closeSink(Sink& sink) {
  if (sink.fd >= 0) {
    ::close(sink.fd);
    // Resetting the number makes a second close harmless; otherwise it could hit an unrelated file
    // that was given the same descriptor.
    sink.fd = -1;
  }
}

void writeLine(Sink& sink, const std::string& line) {
  if (!sink.isOpen()) return;
  // A lost line cannot be reported anywhere but the log itself.
  (void)platform::writeAll(sink.fd, line + "\n");
}

std::optional<long long> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<long long>(st.st_size);
}

// "/a/b.log" gives "/a", "/b.log" gives "/", and a bare "b.log" gives ".".
std::string parentDir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Moves `path` to "<path>.archived.<epoch ms>". Two rotations within the same
// millisecond must not overwrite the first archive, so a taken name gets a
// counter appended.
bool archiveLogFile(const std::string& path) {
  const std::string base = path + ".archived." + std::to_string(platform::Clock::current().wallNowMs());
  std::string target = base;
  // Each round tests the name chosen in the round before: first the plain one, then ".1", ".2" and
  // so on, with ".999" as the last.
  for (int i = 1; ::access(target.c_str(), F_OK) == 0 && i < 1000; ++i) target = base + "." + std::to_string(i);
  return ::rename(path.c_str(), target.c_str()) == 0;
}

// Works by path alone, so it belongs before the file is opened: a descriptor opened earlier would
// go on writing into the archive. A file of exactly kMaxLogBytes stays.
void rotateLogFileIfOversized(const std::string& path) {
  auto size = fileSize(path);
  if (size && *size > AppLogger::kMaxLogBytes) archiveLogFile(path);
}

// Empties a file that is mostly NUL bytes (left behind by a crash on some file
// systems); creates a missing one.
void ensureLogFileIsText(const std::string& path, bool createIfMissing = true) {
  if (::access(path.c_str(), F_OK) != 0) {
    if (!createIfMissing) return;
    (void)platform::ensureDir(parentDir(path));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  std::size_t got = 0;
  // read() may return less than asked or be interrupted by a signal, so the loop goes on until the
  // buffer is full, the file ends or a real error occurs.
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got == 0) return;
  std::size_t nuls = 0;
  for (std::size_t i = 0; i < got; ++i)
    if (buf[i] == '\0') ++nuls;
  // Only the first 4096 bytes are judged, and more than a tenth of NUL bytes is enough: with a
  // full buffer 409 keep the file and 410 empty it.
  if (static_cast<double>(nuls) / static_cast<double>(got) > 0.1) (void)::truncate(path.c_str(), 0);
}

void purgeExpiredLogArchives(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return;
  const std::int64_t nowMs = platform::Clock::current().wallNowMs();
  // Age is taken from the modification time, not from the number in the name. Renaming leaves that
  // time alone, so the age counts from the last line written.
  const std::int64_t limitMs = nowMs - AppLogger::kArchiveMaxAgeSeconds * 1000;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.find(".archived.") == std::string::npos) continue;
    const std::string full = directory + "/" + name;
    struct stat st {};
    // lstat does not follow symbolic links, so a link or directory with a matching name is
    // skipped.
    if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t mtimeMs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    if (mtimeMs < limitMs) (void)::unlink(full.c_str());
  }
  ::closedir(dir);
}

// Tries the application support folder, then the temporary folder, then "/tmp". A lookup that
// throws and one that returns an empty string are treated alike.
std::string resolveLogDirectoryPath() {
  std::string support;
  try {
    support = platform::UserDirs::applicationSupport();
  } catch (...) {
    support.clear();
  }
  if (!support.empty()) return support + "/logs";
  std::string tmp;
  try {
    tmp = platform::UserDirs::temp();
  } catch (...) {
    // No temporary folder: the fixed fallback below is used.
  }
  if (tmp.empty()) tmp = "/tmp";
  return tmp + "/nelvovpn_logs";
}

// Gives no path when the resolver is not set, throws, or returns nothing or an empty folder, so
// callers have a single failure case to handle.
std::optional<std::string> resolveOpenVpnLogPath() {
  const auto resolver = AppLogger::dependencies().openVpnProfileDirectory;
  if (!resolver) return std::nullopt;
  try {
    auto dir = resolver();
    if (!dir || dir->empty()) return std::nullopt;
    return *dir + "/openvpn.log";
  } catch (...) {
    return std::nullopt;
  }
}

// Rotation of one open file, run in a later loop turn after every 250th line.
// Lines written before it runs go to the old file (they end in the archive);
// lines after it go to the new one; none is dropped.
void rotateActiveLogIfNeeded(bool isApp) {
  auto& s = state();
  bool& pending = isApp ? s.appRotationPending : s.linuxRotationPending;
  // Cleared before the early returns below; otherwise one check that ends early would block every
  // later one for this file.
  pending = false;
  Sink& sink = isApp ? s.app : s.linuxSink;
  const std::optional<std::string> path = isApp ? s.appLogPath : s.linuxLogPath;
  // dispose may have run between posting and now. It resets the path and closes the sink, so the
  // queued check ends here.
  if (!path || !sink.isOpen()) return;
  auto size = fileSize(*path);
  if (!size || *size <= AppLogger::kMaxLogBytes) return;
  closeSink(sink);
  const bool moved = archiveLogFile(*path);
  // Runs even if the rename failed. Logging then goes on in the same oversized file, and a later
  // check tries again.
  sink.fd = openAppend(*path);
  if (moved) writeLine(sink, timeStamp() + " ===== Log rotated (size cap) at " + isoNow() + " =====");
}

void scheduleActiveLogRotationCheck(bool isApp) {
  auto& s = state();
  const std::optional<std::string>& path = isApp ? s.appLogPath : s.linuxLogPath;
  if (!path) return;
  long long& counter = isApp ? s.appWritesSinceCheck : s.linuxWritesSinceCheck;
  bool& pending = isApp ? s.appRotationPending : s.linuxRotationPending;
  ++counter;
  if (counter % AppLogger::kRotationCheckEvery != 0 || pending) return;
  pending = true;
  platform::post([isApp] { rotateActiveLogIfNeeded(isApp); });
}

// Stream listeners get the line whether or not file logging is on. The line must be redacted by
// now, as nothing further down does it.
void writeApp(const std::string& line) {
  auto& s = state();
  appController().add(line);
  if (s.fileLoggingActive && s.app.isOpen()) {
    writeLine(s.app, line);
    scheduleActiveLogRotationCheck(true);
  }
}

// The OpenVPN output: the live stream and "linux.log". "openvpn.log" is the
// openvpn program's own file.
void writeOpenVpn(const std::string& line) {
  auto& s = state();
  openVpnController().add(line);
  if (s.fileLoggingActive && s.linuxSink.isOpen()) {
    writeLine(s.linuxSink, line);
    scheduleActiveLogRotationCheck(false);
  }
}

// Redacts the message but not the other parts, so callers that append text of their own, as
// error() does, must sanitize it first. A result looks like "[12:03:04.005] [NelvoVPN] 🔌 📣 text".
std::string appLine(const std::string& categoryIconText, const char* levelIcon, const std::string& message) {
  return timeStamp() + " [NelvoVPN] " + categoryIconText + " " + levelIcon + " " + LogRedaction::sanitize(message);
}

void emitApp(const std::string& line) {
  try {
    debugOut(line);
    writeApp(line);
  } catch (...) {
    // The logger never fails its caller.
  }
}

// Both paths must be set, as they are dereferenced unchecked. Closing first lets a repeated call
// replace the descriptors without leaking them.
void openFiles() {
  auto& s = state();
  closeSink(s.app);
  closeSink(s.linuxSink);
  s.app.fd = openAppend(*s.appLogPath);
  s.linuxSink.fd = openAppend(*s.linuxLogPath);
}

bool initializeFileLoggingNow() {
  auto& s = state();
  if (!s.fileLoggingEnabled) {
    s.fileLoggingActive = false;
    return false;
  }
  try {
    const std::string dir = resolveLogDirectoryPath();
    if (!platform::ensureDir(dir, 0700)) {
      s.fileLoggingActive = false;
      return false;
    }
    s.logDirectoryPath = dir;
    s.appLogPath = dir + "/app.logs";
    s.linuxLogPath = dir + "/linux.log";
    s.openVpnLogPath = resolveOpenVpnLogPath();
    // Purging, rotation and repair work by path and so come before openFiles(). Rotation also
    // precedes the repair, which then creates an empty file in place of one that was moved away.
    purgeExpiredLogArchives(dir);
    rotateLogFileIfOversized(*s.appLogPath);
    rotateLogFileIfOversized(*s.linuxLogPath);
    ensureLogFileIsText(*s.appLogPath);
    ensureLogFileIsText(*s.linuxLogPath);
    openFiles();
    // Both files or neither: if one fails to open, the other is closed too, so file logging never
    // starts halfway.
    if (!s.app.isOpen() || !s.linuxSink.isOpen()) {
      closeSink(s.app);
      closeSink(s.linuxSink);
      s.fileLoggingActive = false;
      return false;
    }
    s.fileLoggingActive = true;
    const std::string iso = isoNow();
    // Written straight to the sinks, so these opening lines do not appear on the live streams.
    writeLine(s.app, timeStamp() + " ===== App Logger Initialized at " + iso + " =====");
    writeLine(s.linuxSink, timeStamp() + " ===== Linux Log Initialized at " + iso + " =====");
    return true;
  } catch (...) {
    s.fileLoggingActive = false;
    return false;
  }
}

// fileLoggingEnabled is left as it was, so after a plain dispose() a later initializeFileLogging()
// or ensureOpenVpnLogPath() can open the files again.
void disposeNow() {
  auto& s = state();
  closeSink(s.app);
  closeSink(s.linuxSink);
  s.appLogPath.reset();
  s.linuxLogPath.reset();
  s.openVpnLogPath.reset();
  s.logDirectoryPath.reset();
  s.fileLoggingActive = false;
}

bool clearLogsNow() {
  auto& s = state();
  try {
    // Paths that are unset and files that do not exist are skipped. The first failure ends the
    // loop through the exception, and files emptied before it stay empty.
    for (const auto* path : {&s.appLogPath, &s.openVpnLogPath, &s.linuxLogPath}) {
      if (*path && ::access((*path)->c_str(), F_OK) == 0) {
        if (::truncate((*path)->c_str(), 0) != 0) throw std::runtime_error(std::string(std::strerror(errno)));
      }
    }
    // Only archives past the age limit go; younger ones survive a clear.
    if (s.logDirectoryPath) purgeExpiredLogArchives(*s.logDirectoryPath);
    if (s.fileLoggingActive && s.appLogPath && s.linuxLogPath) {
      // Reopening also brings back a file that was deleted from outside, since openAppend creates
      // a missing one.
      openFiles();
      const std::string iso = isoNow();
      writeLine(s.app, timeStamp() + " ===== Logs Cleared and Reinitialized at " + iso + " =====");
      writeLine(s.linuxSink, timeStamp() + " ===== Logs Cleared and Reinitialized at " + iso + " =====");
    }
    AppLogger::info("All log files cleared successfully", "system");
    return true;
  } catch (const std::exception& e) {
    AppLogger::error(std::string("Failed to clear log files: ") + e.what(), "system");
    return false;
  }
}

// The path is looked up even when file logging is off. If the lookup gives nothing, the last known
// path is returned, which may itself be empty.
std::optional<std::string> ensureOpenVpnLogPathNow() {
  auto& s = state();
  try {
    if (s.fileLoggingEnabled && !s.fileLoggingActive) initializeFileLoggingNow();
    auto path = resolveOpenVpnLogPath();
    if (!path) return s.openVpnLogPath;
    // The openvpn program creates its own log; the logger only repairs it.
    ensureLogFileIsText(*path, false);
    s.openVpnLogPath = path;
    return s.openVpnLogPath;
  } catch (...) {
    return s.openVpnLogPath;
  }
}

// Disabling closes the files; enabling while already active changes nothing. This coroutine and
// the four after it do not await anything, so once started each does its work without a pause.
platform::Task<void> setFileLoggingEnabledTask(bool enabled) {
  state().fileLoggingEnabled = enabled;
  if (!enabled) disposeNow();
  else if (!state().fileLoggingActive) initializeFileLoggingNow();
  co_return;
}
platform::Task<void> initializeTask() {
  initializeFileLoggingNow();
  co_return;
}
platform::Task<void> disposeTask() {
  disposeNow();
  co_return;
}
platform::Task<bool> clearLogsTask() { co_return clearLogsNow(); }
platform::Task<std::optional<std::string>> ensureOpenVpnLogPathTask() { co_return ensureOpenVpnLogPathNow(); }

}  // namespace

void AppLogger::info(const std::string& m, const std::string& c) { emitApp(appLine(categoryIcon(c), kInfoIcon, m)); }

void AppLogger::warning(const std::string& m, const std::string& c) {
  emitApp(appLine(categoryIcon(c), kWarningIcon, m));
}

void AppLogger::error(const std::string& m, const std::string& c, const std::optional<std::string>& e,
                      const std::optional<std::string>& stackTrace) {
  try {
    std::string line = appLine(categoryIcon(c), kErrorIcon, m);
    if (e) line += " | Error: " + LogRedaction::sanitize(*e);
    // The stack trace goes to the developer trace only; the stream and the file get the line
    // without it.
    std::string debugLine = line;
    if (stackTrace && !stackTrace->empty()) debugLine += "\n" + LogRedaction::sanitize(*stackTrace);
    debugOut(debugLine);
    writeApp(line);
  } catch (...) {
    // The logger never raises to its caller.
  }
}

void AppLogger::success(const std::string& m) { emitApp(appLine(categoryIcon("network"), kSuccessIcon, m)); }
void AppLogger::system(const std::string& m) { emitApp(appLine(categoryIcon("system"), kInfoIcon, m)); }
void AppLogger::performance(const std::string& m) { emitApp(appLine(categoryIcon("performance"), kInfoIcon, m)); }
void AppLogger::auth(const std::string& m, bool isError) {
  emitApp(appLine(categoryIcon("auth"), isError ? kErrorIcon : kInfoIcon, m));
}
void AppLogger::network(const std::string& m, bool isError) {
  emitApp(appLine(categoryIcon("network"), isError ? kErrorIcon : kInfoIcon, m));
}
void AppLogger::cache(const std::string& m, bool isError) {
  emitApp(appLine(categoryIcon("cache"), isError ? kErrorIcon : kInfoIcon, m));
}

void AppLogger::vpn(const std::string& m, bool mirror, bool isError) {
  try {
    const std::string line = appLine(categoryIcon("vpn"), isError ? kErrorIcon : kInfoIcon, m);
    debugOut(line);
    writeApp(line);
    // Mirroring sends the same finished line, with the same time stamp, to the OpenVPN stream and
    // linux.log as well.
    if (mirror) writeOpenVpn(line);
  } catch (...) {
    // The logger never raises to its caller.
  }
}

// Unlike vpn(), this bypasses the app log and the developer trace, and its lines carry no icons.
void AppLogger::openvpn(const std::string& m) {
  try {
    writeOpenVpn(timeStamp() + " [OpenVPN] " + LogRedaction::sanitize(m));
  } catch (...) {
    // The logger never raises to its caller.
  }
}

// Goes to the developer trace alone, not to the streams or the files.
void AppLogger::trace(const std::string& source, const std::string& message) {
  try {
    devTrace(message, source);
  } catch (...) {
    // The logger never raises to its caller.
  }
}

platform::Stream<std::string> AppLogger::appLogStream() { return appController().stream(); }
platform::Stream<std::string> AppLogger::openVpnLogStream() { return openVpnController().stream(); }

platform::Task<void> AppLogger::setFileLoggingEnabled(bool enabled) { return setFileLoggingEnabledTask(enabled); }
platform::Task<void> AppLogger::initializeFileLogging() { return initializeTask(); }
platform::Task<void> AppLogger::dispose() { return disposeTask(); }
platform::Task<bool> AppLogger::clearLogs() { return clearLogsTask(); }
platform::Task<std::optional<std::string>> AppLogger::ensureOpenVpnLogPath() { return ensureOpenVpnLogPathTask(); }

bool AppLogger::fileLoggingEnabled() { return state().fileLoggingEnabled; }
bool AppLogger::fileLoggingActive() { return state().fileLoggingActive; }
// A path that is set does not prove that its file is open: if initialization fails while opening,
// the paths stay in place. Ask fileLoggingActive() for that.
std::optional<std::string> AppLogger::logDirectoryPath() { return state().logDirectoryPath; }
std::optional<std::string> AppLogger::appLogPath() { return state().appLogPath; }
std::optional<std::string> AppLogger::linuxLogPath() { return state().linuxLogPath; }
std::optional<std::string> AppLogger::openVpnLogPath() { return state().openVpnLogPath; }

std::string AppLogger::sanitize(const std::string& text) { return LogRedaction::sanitize(text); }

// The stream controllers are not reset, so listeners from an earlier test stay subscribed.
// Clearing the pending flags lets the next test post its own rotation checks.
void AppLogger::resetForTests() {
  disposeNow();
  auto& s = state();
  s.fileLoggingEnabled = false;
  s.appWritesSinceCheck = 0;
  s.linuxWritesSinceCheck = 0;
  s.appRotationPending = false;
  s.linuxRotationPending = false;
}

}  // namespace nelvo
