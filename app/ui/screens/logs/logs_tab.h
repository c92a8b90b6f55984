#pragma once
// One tab of the logs screen: a header with the log's title and its reload,
// copy, save and delete buttons, then the log's text (selectable, monospace,
// with a scrollbar that stays visible) followed live by every new line.
//
// The text sits in a LogView, which lays out only the lines in sight and
// takes a large log in a few milliseconds per frame, so the window keeps
// drawing while it fills; it keeps the last `shownLimit` bytes.
#include <gtkmm/label.h>
#include <gtkmm/stack.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/frame_callbacks.h"
#include "platform/ui/log_view.h"
#include "platform/ui/screen.h"

namespace nelvo {

// What reading a log file came to: its content, or why there is none.
struct LogFileRead {
  enum class Kind { kContent, kNoPath, kMissing, kFailed };
  Kind kind = Kind::kContent;
  std::string text;  // the content, the missing file's path, or the failure's text
};

// Reads the log file at `path` (none: the path is not set). Never fails.
platform::Task<LogFileRead> readLogFile(std::optional<std::string> path);

class LogsTab : public platform::Screen {
 public:
  static constexpr const char* kTitleName = "logs_tab_title";
  static constexpr const char* kReloadName = "logs_reload";
  static constexpr const char* kCopyName = "logs_copy";
  static constexpr const char* kSaveName = "logs_save";
  static constexpr const char* kDeleteName = "logs_delete";
  static constexpr const char* kSpinnerName = "logs_loading";
  static constexpr const char* kTextName = "logs_text";
  static constexpr const char* kEmptyName = "logs_empty";

  struct Fields {
    std::string name;  // the log's shown name ("App", "OpenVPN")
    std::function<platform::Task<LogFileRead>()> read;
    std::function<platform::Stream<std::string>()> liveStream;
    std::function<void(std::string)> copy;
    std::function<void()> save;
    // The clear action; it loads the tab again when it is done, whatever it did.
    std::function<void()> clear;
    std::function<void()> selectionHaptic;
    std::size_t shownLimit = 5 * 1024 * 1024;
  };

  LogsTab(const std::string& name, Gtk::Widget& context, Fields fields);
  ~LogsTab() override;

  // Reads the log again and follows its live stream from then on.
  void load();
  void reload();
  void copy();
  void save();
  void clear();

  bool loading() const { return loading_; }
  // Loaded and the view holds all of the shown text.
  bool fullyShown() const { return !loading_ && view_->caughtUp(); }
  std::string shownText() const { return view_->text(); }
  // What the view has taken into its lines so far (all of the shown text once fully shown).
  std::string viewText() const;
  bool following() const { return live_.active(); }
  platform::LogView& view() { return *view_; }
  // The view shows the last line of the text.
  bool endInSight() const;

 private:
  void applyTexts();
  Gtk::Widget* iconButton(const char* icon, const char* name, std::function<void()> onTap);
  void show(LogFileRead read);
  void showFailure(const std::string& text);
  void appendLive(const std::string& line);
  void updatePage();
  void scrollToEndAfterFrame();

  Fields fields_;
  bool loading_ = true;
  unsigned generation_ = 0;
  Gtk::Label* title_ = nullptr;
  Gtk::Stack* pages_ = nullptr;
  Gtk::Label* empty_ = nullptr;
  platform::LogView* view_ = nullptr;
  platform::Subscription live_;
};

}  // namespace nelvo
