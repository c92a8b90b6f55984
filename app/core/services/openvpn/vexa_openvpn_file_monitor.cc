/*
 * Watches a running OpenVPN through the two files it writes, using one periodic timer for the log
 * and one for the status file. The log tick passes new complete lines to the app log, reports
 * activity and fatal lines, and looks for the text that marks a finished connect. The status tick
 * infers a connect or disconnect from words in the status file. Each start puts its callbacks into
 * a fresh shared object with a new generation number, and a tick whose number is no longer current
 * does nothing. Both polls end when the state getter says connected or disconnected, when their
 * time limit passes, or on dispose.
 */
#include "core/services/openvpn/vexa_openvpn_file_monitor.h"

#include <glib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_log_parser.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "core/utils/app_logger.h"
#include "platform/async/delay.h"
#include "platform/async/spawn.h"
#include "platform/io/file_util.h"

namespace nelvo {

namespace fs = std::filesystem;

namespace {

void traceFileMonitor(const std::string& m) { VexaOpenVpnTrace::trace("VexaOpenVpnFileMonitor", m); }

bool has(const std::string& s, const char* p) { return s.find(p) != std::string::npos; }

// Text of nothing but white space gives an empty string, which lets the log loop skip blank lines.
// The g_ascii test does not depend on the locale.
std::string trimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && g_ascii_isspace(s[a])) ++a;
  while (b > a && g_ascii_isspace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// Only writes a trace line after 100 ms and calls no callback. It uses nothing of the monitor, so
// it may outlive it.
platform::Task<void> announceLater() {
  co_await platform::delay(platform::Millis(100));
  traceFileMonitor("Forcing state notification after connection detection");
}

}  // namespace

// Everything one log tail needs, shared with its timer callback. The read position is not in here:
// it is the monitor's offset_, reset by each start.
struct VexaOpenVpnFileMonitor::LogTail {
  std::uint64_t generation = 0;
  std::function<std::string()> state;
  std::function<void()> markActivity;
  std::function<void()> onConnected;
  std::function<platform::Task<void>(std::string)> onFatal;
  std::string profileDir;
};

struct VexaOpenVpnFileMonitor::StatusPoll {
  std::uint64_t generation = 0;
  std::function<std::string()> state;
  std::function<void()> onConnected;
  std::function<void()> onDisconnected;
  std::string profileDir;
};

VexaOpenVpnFileMonitor::VexaOpenVpnFileMonitor() = default;
VexaOpenVpnFileMonitor::~VexaOpenVpnFileMonitor() { *alive_ = false; }

// "Operation not permitted" is fatal only when the line also mentions tun in any letter case, so
// other permission errors do not end the run. "Cannot open TUN/TAP dev /dev/net/tun: Operation not
// permitted" matches. The other texts must match in exact case.
bool VexaOpenVpnFileMonitor::isFatalLogLine(const std::string& line) {
  return has(line, "Cannot ioctl TUNSETIFF") ||
         (has(line, "Operation not permitted") && has(VexaOpenVpnLogParser::toLower(line), "tun")) ||
         has(line, "AUTH_FAILED") || has(line, "Exiting due to fatal error");
}

void VexaOpenVpnFileMonitor::startLogMonitoring(std::function<std::string()> stateGetter,
                                                std::function<void()> markActivity, std::function<void()> onConnected,
                                                std::function<platform::Task<void>(std::string)> onFatalLine,
                                                std::string profileDir) {
  logTimer_.cancel();
  // The engine deletes the log before each start: a new tail reads the new file from its start.
  offset_ = 0;
  auto tail = std::make_shared<LogTail>();
  // Raising the number first makes every earlier tail stale, even if one of its ticks is still to
  // come.
  tail->generation = ++logGeneration_;
  tail->state = std::move(stateGetter);
  tail->markActivity = std::move(markActivity);
  tail->onConnected = std::move(onConnected);
  tail->onFatal = std::move(onFatalLine);
  tail->profileDir = std::move(profileDir);
  std::weak_ptr<bool> alive = alive_;
  logTimer_ = platform::Timer::periodic(kLogPollInterval, [this, alive, tail] {
    // The monitor may be gone when the timer fires, so alive is tested before this is used.
    if (!alive.expired()) logTick(tail);
  });
  // The time limit stops this tail; a later start, or dispose, replaces it.
  logLimit_ = platform::Timer::oneShot(kLogTailLimit, [this, alive, generation = tail->generation] {
    // The generation test keeps the limit of an older tail from stopping the timer of a newer one.
    if (!alive.expired() && generation == logGeneration_) logTimer_.cancel();
  });
}

void VexaOpenVpnFileMonitor::logTick(const std::shared_ptr<LogTail>& tail) {
  if (tail->generation != logGeneration_) return;
  // A missing getter counts as an empty state, which keeps the poll going.
  const std::string st = tail->state ? tail->state() : "";
  if (st == "connected" || st == "disconnected") {
    logTimer_.cancel();
    return;
  }
  try {
    const std::string path = (fs::path(tail->profileDir) / VexaOpenVpnConfigSetup::kLogFileName).string();
    std::error_code ec;
    // Before openvpn has created its log there is nothing to read; the next tick tries again.
    if (!fs::exists(path, ec)) return;
    const auto length = static_cast<std::int64_t>(fs::file_size(path));
    // A file shorter than the read position was truncated or replaced: with offset_ at 5000 and a
    // length of 1200, reading starts again at 0.
    if (offset_ > length) offset_ = 0;
    if (offset_ < length) {
      std::string bytes;
      {
        std::ifstream f(path, std::ios::binary);
        if (!f) throw std::runtime_error("cannot open " + path);
        f.seekg(offset_);
        bytes.resize(static_cast<std::size_t>(length - offset_));
        f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The file may have shrunk since its size was taken, so only the bytes really read are
        // kept.
        bytes.resize(static_cast<std::size_t>(f.gcount()));
      }
      // A line openvpn is still writing stays for the next tick, so a fatal
      // text cut in two by a read is still seen whole.
      const std::size_t lastBreak = bytes.find_last_of("\r\n");
      // For the six bytes "abc\nde" the last break is at 3, so 4 bytes are consumed and "de" is
      // read again with the next tick.
      const std::int64_t consumed = lastBreak == std::string::npos ? 0 : static_cast<std::int64_t>(lastBreak + 1);
      bytes.resize(static_cast<std::size_t>(consumed));
      gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
      std::string text(valid);
      g_free(valid);
      std::size_t start = 0;
      // Both break characters end a line, so "\r\n" leaves an empty piece between them, which the
      // test below drops.
      while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        std::string line = trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty()) {
          // openvpn's echo of the byte-counter command is counter noise:
          // the developer trace only, never the log files.
          if (has(line, "MANAGEMENT: CMD 'bytecount")) traceFileMonitor(line);
          else AppLogger::openvpn(line);
          if (tail->markActivity) tail->markActivity();
          // The handler is a coroutine that is spawned, not awaited, so the remaining lines of
          // this read are still passed on.
          if (isFatalLogLine(line) && tail->onFatal) platform::spawn(tail->onFatal(line));
        }
        if (end == std::string::npos) break;
        start = end + 1;
      }
      // Counts bytes of the file, not of text: replacing invalid UTF-8 can make text longer, and
      // its size would move the offset too far.
      offset_ += consumed;
    }
    // Whole-file test for the tunnel.
    auto whole = platform::readFile(path);
    if (!whole) throw std::runtime_error("cannot read " + path);
    if (!g_utf8_validate(whole->data(), static_cast<gssize>(whole->size()), nullptr))
      throw std::runtime_error("log file is not valid UTF-8");
    // This looks at the whole file on each tick, so it does not depend on offset_ and finds the
    // marker even in a line without its break yet.
    if (has(*whole, "Initialization Sequence Completed")) {
      traceFileMonitor("VPN connection detected via log file monitoring!");
      // The callbacks may have ended this tail already; re-read the state.
      if ((tail->state ? tail->state() : "") == "connected") {
        traceFileMonitor("Already connected via early detection - skipping duplicate state update");
      } else {
        if (tail->onConnected) tail->onConnected();
        platform::spawn(announceLater());
      }
      // onConnected may have started a new tail, and logTimer_ would then be that tail's timer,
      // which has to keep running.
      if (tail->generation == logGeneration_) logTimer_.cancel();
    }
  } catch (const std::exception& e) {
    // An error ends this tick only; the timer stays and the next tick tries again.
    traceFileMonitor(std::string("Error monitoring log file: ") + e.what());
  }
}

void VexaOpenVpnFileMonitor::startStatusMonitoring(std::function<std::string()> stateGetter,
                                                   std::function<void()> onConnected,
                                                   std::function<void()> onDisconnected, std::string profileDir) {
  statusTimer_.cancel();
  auto poll = std::make_shared<StatusPoll>();
  poll->generation = ++statusGeneration_;
  poll->state = std::move(stateGetter);
  poll->onConnected = std::move(onConnected);
  poll->onDisconnected = std::move(onDisconnected);
  poll->profileDir = std::move(profileDir);
  std::weak_ptr<bool> alive = alive_;
  statusTimer_ = platform::Timer::periodic(kStatusPollInterval, [this, alive, poll] {
    if (!alive.expired()) statusTick(poll);
  });
  statusLimit_ = platform::Timer::oneShot(kStatusPollLimit, [this, alive, generation = poll->generation] {
    if (!alive.expired() && generation == statusGeneration_) statusTimer_.cancel();
  });
}

// Unlike the log tail, this keeps no position: the complete status file is judged anew on each
// tick.
void VexaOpenVpnFileMonitor::statusTick(const std::shared_ptr<StatusPoll>& poll) {
  if (poll->generation != statusGeneration_) return;
  const std::string st = poll->state ? poll->state() : "";
  if (st == "connected" || st == "disconnected") {
    statusTimer_.cancel();
    return;
  }
  try {
    const std::string path = (fs::path(poll->profileDir) / VexaOpenVpnConfigSetup::kStatusFileName).string();
    if (!platform::fileExists(path)) return;
    auto text = platform::readFile(path);
    if (!text) throw std::runtime_error("cannot read " + path);
    const std::string lower = VexaOpenVpnLogParser::toLower(*text);
    // The labels are matched, not their numbers, so a counter of 0 also passes. "TCP/UDP read
    // bytes,3300" matches through "udp read bytes".
    const bool traffic = has(lower, "tun/tap read bytes") || has(lower, "tun/tap write bytes") ||
                         has(lower, "udp read bytes") || has(lower, "udp write bytes");
    // A counter label alone is not enough; a table heading must be there too. This test comes
    // before the one for failure words, so a file with both counts as connected.
    if (traffic && (has(lower, "routing table") || has(lower, "client list"))) {
      AppLogger::info("OpenVPN status monitor: connection inferred from status file", "vpn");
      // The state is read again just before the callback, so a connect already reported by another
      // path is not reported twice.
      if ((poll->state ? poll->state() : "") != "connected" && poll->onConnected) poll->onConnected();
      if (poll->generation == statusGeneration_) statusTimer_.cancel();
      return;
    }
    if (has(lower, "auth_failed") || has(lower, "fatal") || has(lower, "exiting")) {
      AppLogger::error("OpenVPN status monitor: disconnect inferred from status file", "vpn");
      if ((poll->state ? poll->state() : "") != "disconnected" && poll->onDisconnected) poll->onDisconnected();
      // As in the log tail, a poll started from within the callback keeps its timer.
      if (poll->generation == statusGeneration_) statusTimer_.cancel();
    }
  } catch (const std::exception& e) {
    traceFileMonitor(std::string("Error monitoring status file: ") + e.what());
  }
}

void VexaOpenVpnFileMonitor::dispose() {
  logTimer_.cancel();
  statusTimer_.cancel();
  // The time limits go with the polls: left to run out, each connect would
  // keep two timers alive for minutes.
  logLimit_.cancel();
  statusLimit_.cancel();
  // Ticks of a tail or poll that was already delivered see a new generation.
  ++logGeneration_;
  ++statusGeneration_;
}

}  // namespace nelvo
