/*
 * Adds up the traffic of a connection from readings that are themselves running totals. File polls
 * and pushed counts both go through _applySessionCounters, which adds just the growth since the
 * highest reading, and then through emit. start() selects the source, and isActive() covers both,
 * so restartIfNeeded() leaves a tracker fed by pushed counts alone.
 */
#include "core/services/openvpn/vexa_openvpn_usage_tracker.h"

#include <filesystem>
#include <sstream>
#include <vector>

#include "core/services/openvpn/openvpn_status_byte_parser.h"
#include "core/services/openvpn/vexa_openvpn_config_setup.h"
#include "core/services/openvpn/vexa_openvpn_trace.h"
#include "platform/async/spawn.h"
#include "platform/io/file_util.h"

namespace nelvo {

namespace {
void traceUsageTracker(const std::string& m) { VexaOpenVpnTrace::trace("VexaOpenVpnUsageTracker", m); }

// The flag is tested before the raw pointer is used: the tracker holds its only shared owner, so
// an expired flag means the tracker is gone.
platform::Task<void> pollIfAlive(std::weak_ptr<bool> alive, VexaOpenVpnUsageTracker* tracker) {
  if (alive.expired()) co_return;
  co_await tracker->_updateUsageStats();
}
}  // namespace

VexaOpenVpnUsageTracker::VexaOpenVpnUsageTracker(std::string profileDir, std::function<std::string()> stateGetter,
                                                 std::function<void(const VpnStatus&)> statusSink,
                                                 std::function<void()> adapterHealthStarter)
    : profileDir_(std::move(profileDir)),
      stateGetter_(std::move(stateGetter)),
      statusSink_(std::move(statusSink)),
      adapterHealthStarter_(std::move(adapterHealthStarter)) {}

std::string VexaOpenVpnUsageTracker::statusFilePath() const {
  return (std::filesystem::path(profileDir_) / VexaOpenVpnConfigSetup::kStatusFileName).string();
}

void VexaOpenVpnUsageTracker::start(bool countsPushed) {
  traceUsageTracker("Starting usage tracking");
  platform::spawn(pollIfAlive(alive_, this));
  timer_.cancel();
  countsPushed_ = countsPushed;
  if (!countsPushed) {
    // The timer captures a weak pointer; a shared one would keep the flag alive after the tracker
    // and defeat the test in pollIfAlive.
    std::weak_ptr<bool> alive = alive_;
    timer_ = platform::Timer::periodic(kPollInterval, [alive, this] { platform::spawn(pollIfAlive(alive, this)); });
  }
  if (adapterHealthStarter_) adapterHealthStarter_();
}

void VexaOpenVpnUsageTracker::stop() {
  timer_.cancel();
  // Left set, this would keep isActive() true and restartIfNeeded() would do nothing.
  countsPushed_ = false;
}

void VexaOpenVpnUsageTracker::resetMetrics() {
  // The raw marks are cleared with the totals, so the next reading counts in full.
  connIn_ = connOut_ = lastRawIn_ = lastRawOut_ = 0;
  traceUsageTracker("Reset download/upload metrics to 0");
}

void VexaOpenVpnUsageTracker::restartIfNeeded() {
  if (stateGetter_ && stateGetter_() == "connected" && !isActive()) {
    traceUsageTracker("VPN connected but usage tracking inactive — restarting timer");
    // Restarts in polling mode, as countsPushed defaults to false.
    start();
  }
}

// Readings of 1000 and then 1500 add 1000 and 500; a late 1200 adds nothing. The shared marks keep
// the same bytes from counting twice when both sources report them.
void VexaOpenVpnUsageTracker::_applySessionCounters(std::int64_t rawIn, std::int64_t rawOut) {
  if (rawIn > lastRawIn_) {
    connIn_ += rawIn - lastRawIn_;
    lastRawIn_ = rawIn;
  }
  if (rawOut > lastRawOut_) {
    connOut_ += rawOut - lastRawOut_;
    lastRawOut_ = rawOut;
  }
}

void VexaOpenVpnUsageTracker::applyManagementByteCounts(std::int64_t bytesIn, std::int64_t bytesOut) {
  _applySessionCounters(bytesIn, bytesOut);
  emit();
}

std::optional<std::map<std::string, std::int64_t>> VexaOpenVpnUsageTracker::readStatusFileBytes() {
  const std::string path = statusFilePath();
  try {
    if (!platform::fileExists(path)) {
      traceUsageTracker("Status file not found: " + path);
      return std::nullopt;
    }
    auto text = platform::readFile(path);
    // Caught below, so an unreadable file gives none, like a missing or unparsable one.
    if (!text) throw std::runtime_error("cannot read " + path);
    std::vector<std::string> lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto parsed = OpenVpnStatusByteParser::parseLines(lines);
    if (!parsed) return std::nullopt;
    return std::map<std::string, std::int64_t>{{"in", parsed->first}, {"out", parsed->second}};
  } catch (const std::exception& e) {
    traceUsageTracker(std::string("Error reading status file bytes: ") + e.what());
    return std::nullopt;
  }
}

platform::Task<void> VexaOpenVpnUsageTracker::_updateUsageStats() {
  auto bytes = readStatusFileBytes();
  if (bytes) {
    _applySessionCounters(bytes->at("in"), bytes->at("out"));
  } else if (connIn_ == 0 && connOut_ == 0) {
    traceUsageTracker("No usage bytes parsed yet; keeping existing totals");
  }
  // Sent even when nothing was read; the totals then stand unchanged.
  emit();
  co_return;
}

void VexaOpenVpnUsageTracker::emit() {
  VpnStatus s;
  s.byte_in = std::to_string(connIn_);
  s.byte_out = std::to_string(connOut_);
  // The receive time is filled in only while connected, from the wall clock.
  if (stateGetter_ && stateGetter_() == "connected")
    s.last_packet_receive = std::to_string(platform::Clock::current().wallNowMs());
  if (statusSink_) statusSink_(s);
}

}  // namespace nelvo
