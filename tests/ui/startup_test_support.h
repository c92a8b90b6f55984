#pragma once
// Helpers of the start-up tests: the launcher's window and embedder view in
// this process (real GTK plugins), a recording kill-switch service, log
// capture, and a loop pump that leaves a virtual clock alone.
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/services/platform_vpn/linux/kill_switch_coordinator.h"
#include "core/utils/app_logger.h"
#include "platform/async/stream.h"
#include "platform/embedder/embedder_abi.h"

namespace nelvo::platform {
class NelvoView;
}

namespace nelvo::startuptest {

// Runs GLib's loop (real time only; a virtual clock does not move) until
// `done` or `limitMs` pass.
bool pumpRealUntil(const std::function<bool()>& done, int limitMs = 30000);

// The launcher's window set-up in this process: the fixed undecorated window
// titled "NelvoVPN", an embedder view running `entry`, the seven GTK plugins.
class InProcessLauncher {
 public:
  explicit InProcessLauncher(NelvoAppEntryFn entry);
  ~InProcessLauncher();
  GtkWindow* window() const { return window_; }

 private:
  GtkWindow* window_ = nullptr;
};

// Records the start-up removal of kill-switch rules.
class RecordingKillSwitchService : public KillSwitchPlatformService {
 public:
  std::vector<bool> enabledCalls;
  platform::Task<void> setKillSwitchEnabled(bool enabled) override {
    enabledCalls.push_back(enabled);
    co_return;
  }
  platform::Task<bool> isConnected() override { co_return false; }
  platform::Task<void> reconcileKillSwitchOnConnect() override { co_return; }
  platform::Task<void> killSwitchOnDisconnectBegin() override { co_return; }
  platform::Task<void> killSwitchOnDisconnectEnd() override { co_return; }
};

// Every application line (the live stream), including lines logged before a
// later loop turn delivers them.
class LiveLog {
 public:
  LiveLog() : sub_(AppLogger::appLogStream().listen([this](const std::string& l) { lines_.push_back(l); })) {}
  const std::vector<std::string>& lines() const { return lines_; }
  bool has(const std::string& text) const { return indexOf(text) >= 0; }
  // Index of the first line containing `text`, or -1.
  int indexOf(const std::string& text, int from = 0) const {
    for (int i = from; i < static_cast<int>(lines_.size()); ++i)
      if (lines_[i].find(text) != std::string::npos) return i;
    return -1;
  }
  std::string all() const {
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
  platform::Subscription sub_;
};

// Names of the widgets from `widget` up to the top.
std::vector<std::string> ancestorNames(GtkWidget* widget);

}  // namespace nelvo::startuptest
