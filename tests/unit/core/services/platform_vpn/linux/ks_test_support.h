/*
 * Replaces the programs, files, environment and name look-ups that the kill switch depends on with
 * scripted data, and records what the code under test did with them. A test first fills the
 * answers, then runs the code, which reaches the fake through the system interface; command lines
 * are joined into one string, recorded, and matched against the scripted prefixes. The log capture
 * listens to the application's log stream from its construction on, so it has to exist before the
 * code under test logs anything.
 */
#pragma once
// Test doubles for the kill switch: a scripted system (programs, files,
// environment, name look-ups) and a capture of the application log.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/services/platform_vpn/linux/linux_kill_switch_system.h"
#include "core/utils/app_logger.h"
#include "platform/async/stream.h"

namespace nelvo::kstest {

// Arguments are joined with single spaces and without quoting, so an empty last argument shows up
// as a trailing space: {"install", ""} gives "install ".
inline std::string joinArgs(const std::vector<std::string>& argv) {
  std::string out;
  for (size_t i = 0; i < argv.size(); ++i) out += (i ? " " : "") + argv[i];
  return out;
}

// Programs answer by the longest matching command-line prefix; an unscripted
// program "cannot be started".
class FakeSystem : public LinuxKillSwitchSystem {
 public:
  struct Answer {
    LinuxKillSwitchProcessResult result;
    bool startFails = false;
    std::function<void()> sideEffect;
  };

  // Command lines in the order they were asked for, including those that then failed to start.
  std::vector<std::string> calls;
  std::map<std::string, Answer> answers;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> hosts;
  // With nft listed by default the applier picks the nft back end; a test that wants iptables
  // replaces the whole list.
  std::vector<std::string> executables = {"/usr/sbin/nft"};
  std::string shipped = "/opt/nelvo/bin/nelvo-ks-helper";

  // Scripting the same prefix again replaces the earlier answer, which lets a test override what
  // its fixture set up.
  void answer(const std::string& prefix, int exitCode, std::string out = "", std::string err = "",
              std::function<void()> sideEffect = nullptr) {
    answers[prefix] = Answer{{exitCode, std::move(out), std::move(err)}, false, std::move(sideEffect)};
  }
  // Makes run() throw for this prefix even when a shorter prefix has a normal answer, because the
  // longer match wins.
  void cannotStart(const std::string& prefix) { answers[prefix] = Answer{{}, true, nullptr}; }

  size_t countCalls(const std::string& prefix) const {
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }

  platform::Task<LinuxKillSwitchProcessResult> run(std::vector<std::string> argv) override {
    const std::string line = joinArgs(argv);
    // Recorded before the answer is looked up, so a program that cannot start still counts as
    // tried.
    calls.push_back(line);
    const Answer* best = nullptr;
    size_t bestLen = 0;
    for (const auto& [prefix, a] : answers) {
      // Two different prefixes of one line cannot have the same length, so `>=` matters only for
      // an empty prefix, which then serves as a catch-all. With "id" and "id -un" both scripted,
      // the line "id -un" takes the second.
      if (line.rfind(prefix, 0) == 0 && prefix.size() >= bestLen) {
        best = &a;
        bestLen = prefix.size();
      }
    }
    // The message names just the program, so a failed `sudo -n -v` reads "cannot start sudo".
    if (!best || best->startFails) throw std::runtime_error("cannot start " + argv[0]);
    // Runs before the result is handed back, so a scripted installation can make the helper
    // executable by the time the caller checks for it.
    if (best->sideEffect) best->sideEffect();
    co_return best->result;
  }
  bool isExecutable(const std::string& path) override {
    return std::find(executables.begin(), executables.end(), path) != executables.end();
  }
  std::optional<std::string> environment(const std::string& name) override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> readFile(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  platform::Task<std::vector<std::string>> lookupHost(std::string host) override {
    auto it = hosts.find(host);
    if (it == hosts.end()) throw std::runtime_error("no such host " + host);
    co_return it->second;
  }
  std::string shippedHelperPath() override { return shipped; }
};

// Collects application log lines (delivered on a later loop turn: run the
// clock's pending work before reading).
class LogCapture {
 public:
  // The listener captures `this`, so a capture has to stay at the address where it was built.
  LogCapture() : sub_(AppLogger::appLogStream().listen([this](const std::string& l) { lines_.push_back(l); })) {}
  const std::vector<std::string>& lines() const { return lines_; }
  // Counts lines, not occurrences: a line holding the text twice counts once.
  size_t count(const std::string& text) const {
    return std::count_if(lines_.begin(), lines_.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // Index of the first line containing `text` at or after `from`; -1 when absent.
  long indexOf(const std::string& text, long from = 0) const {
    for (size_t i = static_cast<size_t>(std::max(from, 0L)); i < lines_.size(); ++i)
      if (lines_[i].find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
  }
  // True when every text appears, each after the previous one.
  bool inOrder(const std::vector<std::string>& texts) const {
    long at = 0;
    for (const auto& t : texts) {
      long i = indexOf(t, at);
      if (i < 0) return false;
      // The search resumes on the next line, so two texts found on the same line do not satisfy
      // the order.
      at = i + 1;
    }
    return true;
  }
  std::string dump() const {
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  std::vector<std::string> lines_;
  // Declared after `lines_`, so the vector exists before the first line can arrive and is
  // destroyed after the subscription.
  platform::Subscription sub_;
};

}  // namespace nelvo::kstest
