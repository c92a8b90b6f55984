#pragma once
// The logs page: the application log and the OpenVPN log, each in its own
// tab, with the current file content followed live by every new line. The
// files, their paths and live streams belong to the logger; the page reads
// them and clears them only through the logger's clear.
#include <gtkmm/stack.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/screen.h"

namespace nelvo {

namespace platform {
class FileSelector;
}

class LogsTab;
struct LogFileRead;
class PremiumSettingsScaffold;

class LogsScreen : public platform::Screen {
 public:
  static constexpr const char* kName = "LogsScreen";
  static constexpr const char* kRouteName = "logs";
  static constexpr const char* kAppTabName = "logs_tab_app";
  static constexpr const char* kOpenVpnTabName = "logs_tab_openvpn";
  static constexpr const char* kAppViewName = "logs_view_app";
  static constexpr const char* kOpenVpnViewName = "logs_view_openvpn";
  static constexpr const char* kIndicatorName = "logs_tab_indicator";
  static constexpr const char* kPrivacyNoticeName = "logs_privacy_notice";
  static constexpr const char* kClearDialogName = "logs_clear_dialog";
  static constexpr const char* kClearCancelName = "logs_clear_cancel";
  static constexpr const char* kClearConfirmName = "logs_clear_confirm";
  static constexpr const char* kOpenVpnLogName = "OpenVPN";
  // The file type group the save dialog offers.
  static constexpr const char* kSaveTypeLabel = "text";

  struct Dependencies {
    std::function<std::optional<std::string>()> appLogPath;
    // The logger's current OpenVPN log path, and the one it resolves on request.
    std::function<std::optional<std::string>()> openVpnLogPath;
    std::function<platform::Task<std::optional<std::string>>()> ensureOpenVpnLogPath;
    std::function<platform::Stream<std::string>()> appLogStream;
    std::function<platform::Stream<std::string>()> openVpnLogStream;
    std::function<platform::Task<bool>()> clearLogs;
    std::function<std::shared_ptr<platform::FileSelector>()> fileSelector;
    std::function<void()> selectionHaptic;
    // Wall time (ms since the epoch) for the suggested file name, and the
    // zone it is read in (empty: the machine's local zone).
    std::function<std::int64_t()> wallNowMs;
    std::string timeZone;
    std::size_t shownLimit = 5 * 1024 * 1024;
  };

  // The running program's parts.
  static Dependencies standard();

  // "<name in lower case, blanks as '-'>-log-yyyyMMdd_HHmmss.txt" at `wallMs`
  // in `timeZone` (empty: local time).
  static std::string suggestedFileName(const std::string& tabName, std::int64_t wallMs,
                                       std::string_view timeZone = {});

  // What a save came to (the page tells the user).
  struct SaveOutcome {
    enum class Kind { kNoPath, kMissing, kCancelled, kSaved, kFailed };
    Kind kind = Kind::kCancelled;
    std::string path;     // the log's path (missing) or the chosen one (saved)
    std::string message;  // the user's text of a failure
  };

  LogsScreen(Gtk::Widget& context, Dependencies deps);
  ~LogsScreen() override;

  void selectTab(int index);
  int selectedTab() const { return selected_; }
  // The tab at `index`, or null while it was never shown.
  LogsTab* tab(int index) const { return tabs_[index]; }
  bool openVpnPathPrepared() const { return openVpnPath_->prepared; }

 private:
  struct PreparedPath {
    std::optional<std::string> path;
    bool prepared = false;
  };

  void applyTexts();
  Gtk::Widget* tabButton(int index, const char* name);
  LogsTab* buildTab(int index);
  void copyToClipboard(const std::string& text);
  void saveLogAs(const std::string& name, std::optional<std::string> path);
  void clearLogs(int index);
  void showSnack(const std::string& text, bool error);

  static platform::Task<void> prepareOpenVpnLogPath(Dependencies deps, std::shared_ptr<PreparedPath> state,
                                                    platform::AliveToken alive);
  static platform::Task<LogFileRead> readOpenVpnLogFile(Dependencies deps, std::shared_ptr<PreparedPath> state,
                                                        platform::AliveToken alive);
  static platform::Task<SaveOutcome> saveLogTask(std::shared_ptr<platform::FileSelector> selector, std::string name,
                                                 std::optional<std::string> path, std::string suggestedName);

  Dependencies deps_;
  // The widget the page was opened from: the tabs read the catalogue through
  // it while the page is not yet in the window.
  Gtk::Widget* context_;
  std::shared_ptr<PreparedPath> openVpnPath_ = std::make_shared<PreparedPath>();
  PremiumSettingsScaffold* scaffold_ = nullptr;
  Gtk::Stack* views_ = nullptr;
  Gtk::Label* tabLabels_[2] = {nullptr, nullptr};
  Gtk::Widget* indicators_[2] = {nullptr, nullptr};
  LogsTab* tabs_[2] = {nullptr, nullptr};
  Gtk::Label* notice_ = nullptr;
  int selected_ = 0;
};

// The logs page for the navigator route "logs", built with the running program's parts.
Gtk::Widget* makeLogsScreen(Gtk::Widget& context);

}  // namespace nelvo
