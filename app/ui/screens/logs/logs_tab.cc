/*
 * Fills a log tab from an asynchronous read and then keeps it current from a stream. load() drops
 * the old subscription, shows the spinner page and starts the read; show() puts the result into
 * the log view, turns the page and subscribes to new lines, which appendLive() adds. A generation
 * counter discards the answers of superseded reads. The callbacks in Fields are tested before use,
 * so each may be left empty.
 */
#include "ui/screens/logs/logs_tab.h"

#include <gtkmm/scrollbar.h>
#include <gtkmm/spinner.h>

#include <glib.h>

#include "core/themes/premium_ui_tokens.h"
#include "core/utils/error_text.h"
#include "core/utils/log_file_service.h"
#include "l10n/app_localizations.h"
#include "platform/ui/css.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/components/kit_icon.h"
#include "ui/widgets/clickable_widget.h"
#include "platform/ui/spinner.h"

namespace nelvo {

using Tokens = PremiumUiTokens;

namespace {

constexpr int kLogsHeaderIconSize = 22;
constexpr int kLogsHeaderButtonSize = 40;
constexpr double kLogsTextSize = 12;

}  // namespace

// The path is taken by value: the coroutine must own it across its awaits, when the caller's
// string may be gone.
platform::Task<LogFileRead> readLogFile(std::optional<std::string> path) {
  LogFileRead out;
  if (!path) {
    out.kind = LogFileRead::Kind::kNoPath;
    co_return out;
  }
  std::exception_ptr failure;
  try {
    const bool exists = co_await LogFileService::exists(*path);
    if (!exists) {
      out.kind = LogFileRead::Kind::kMissing;
      out.text = *path;
      co_return out;
    }
    std::string content = co_await LogFileService::readAsString(*path);
    out.text = std::move(content);
    co_return out;
  } catch (...) {
    // The handler only stores the exception. The kFailed result is built after it, so a failed
    // existence check and a failed read both reach the caller as a value.
    failure = std::current_exception();
  }
  out.kind = LogFileRead::Kind::kFailed;
  out.text = errorText(failure);
  co_return out;
}

LogsTab::LogsTab(const std::string& name, Gtk::Widget& context, Fields fields)
    : Screen(name, &context, Gtk::ORIENTATION_VERTICAL, 0), fields_(std::move(fields)) {
  const bool dark = Tokens::isDark(context);

  auto* header = row(4);
  header->set_border_width(platform::spacing::kSmall);
  title_ = kitTextLabel("", kitTextStyle(16, 600, Tokens::textPrimary(dark)), kTitleName);
  title_->set_hexpand(true);
  title_->set_valign(Gtk::ALIGN_CENTER);
  header->pack_start(*title_, Gtk::PACK_EXPAND_WIDGET);
  header->pack_start(*iconButton("refresh", kReloadName, [this] { reload(); }), Gtk::PACK_SHRINK);
  header->pack_start(*iconButton("content_copy", kCopyName, [this] { copy(); }), Gtk::PACK_SHRINK);
  header->pack_start(*iconButton("save", kSaveName, [this] { save(); }), Gtk::PACK_SHRINK);
  header->pack_start(*iconButton("delete", kDeleteName, [this] { clear(); }), Gtk::PACK_SHRINK);
  pack_start(*header, Gtk::PACK_SHRINK);

  pages_ = Gtk::manage(new Gtk::Stack());
  pages_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  pages_->set_vexpand(true);

  auto* spinner = named(Gtk::manage(new platform::Spinner()), kSpinnerName);
  spinner->set_size_request(32, 32);
  spinner->set_halign(Gtk::ALIGN_CENTER);
  spinner->set_valign(Gtk::ALIGN_CENTER);
  spinner->start();
  pages_->add(*spinner, "loading");

  const std::string textCss = "font-family: monospace; font-size: " + platform::cssNumber(kLogsTextSize) +
                              "px; color: " + Tokens::textPrimary(dark).css() +
                              "; background-color: " + Tokens::surfaceFor(dark).css() + ";";

  // The empty text sits where the log's first line would be.
  empty_ = named(Gtk::manage(new Gtk::Label()), kEmptyName);
  empty_->set_selectable(true);
  empty_->set_halign(Gtk::ALIGN_FILL);
  empty_->set_valign(Gtk::ALIGN_START);
  empty_->set_xalign(0);
  empty_->set_line_wrap(true);
  empty_->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  auto* emptyBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  emptyBox->pack_start(*empty_, Gtk::PACK_SHRINK);
  platform::setWidgetCss(*emptyBox, "background-color: " + Tokens::surfaceFor(dark).css() +
                                        "; padding: " + std::to_string(platform::spacing::kSmall) + "px;");
  platform::setWidgetCss(*empty_, textCss);
  pages_->add(*emptyBox, "empty");

  view_ = named(Gtk::manage(new platform::LogView(fields_.shownLimit)), kTextName);
  platform::setWidgetCss(view_->area(), textCss);
  view_->setOnCaughtUp(platform::guard(aliveToken(), [this] { scrollToEndAfterFrame(); }));
  pages_->add(*view_, "text");
  pages_->set_visible_child("loading");
  pack_start(*pages_, Gtk::PACK_EXPAND_WIDGET);

  // Registered once title_ and empty_ exist, since applyTexts() dereferences both.
  followLanguage([this] { applyTexts(); });
  show_all();
  // Comes after show_all() because a GTK stack switches only to a child that is itself visible.
  load();
}

LogsTab::~LogsTab() = default;

Gtk::Widget* LogsTab::iconButton(const char* icon, const char* name, std::function<void()> onTap) {
  auto* area = Gtk::manage(new Gtk::Box());
  area->set_size_request(kLogsHeaderButtonSize, kLogsHeaderButtonSize);
  area->set_center_widget(*Gtk::manage(new KitIcon(icon, Tokens::textPrimary(Tokens::isDark(*this)), kLogsHeaderIconSize)));
  auto* button = named(Gtk::manage(new ClickableWidget(area, std::move(onTap))), name);
  button->set_valign(Gtk::ALIGN_CENTER);
  return button;
}

void LogsTab::applyTexts() {
  title_->set_text(l10n().logLabel(fields_.name));
  empty_->set_text(l10n().noLogContent());
}

void LogsTab::load() {
  // Cancelled first, so that no line of the old subscription is added to text that is about to be
  // replaced.
  live_.cancel();
  loading_ = true;
  // Each read remembers its own number. The constructor's load is 1; if a reload makes it 2 before
  // that read answers, the first answer finds 1 != 2 and is dropped, so a slow old read can
  // neither overwrite newer text nor subscribe again.
  const unsigned generation = ++generation_;
  pages_->set_visible_child("loading");
  // Without a reader the tab stays on the spinner page, with loading_ still true.
  if (!fields_.read) return;
  run<LogFileRead>(
      fields_.read(),
      [this, generation](LogFileRead read) {
        if (generation != generation_) return;
        show(std::move(read));
      },
      [this, generation](std::exception_ptr error) {
        if (generation != generation_) return;
        showFailure(l10n().errorLoadingLogs(errorText(error)));
      });
}

void LogsTab::show(LogFileRead read) {
  // Shown before the text goes in, so the view has its size when it lays out.
  loading_ = false;
  switch (read.kind) {
    case LogFileRead::Kind::kContent: view_->setValidText(std::move(read.text)); break;
    case LogFileRead::Kind::kNoPath: view_->setText(l10n().logPathNotSet()); break;
    case LogFileRead::Kind::kMissing: view_->setText(l10n().logFileNotFoundAt(read.text)); break;
    case LogFileRead::Kind::kFailed: view_->setText(l10n().failedToReadLogFile(read.text)); break;
  }
  updatePage();
  // Reached for each kind of result, so a tab whose file is missing still follows the stream, with
  // new lines added below the message.
  if (fields_.liveStream)
    live_ = fields_.liveStream().listen(platform::guard(aliveToken(), [this](const std::string& line) { appendLive(line); }));
}

// Taken when the read throws. load() has already cancelled live_ and nothing subscribes here, so
// the message stands alone until the next load.
void LogsTab::showFailure(const std::string& text) {
  loading_ = false;
  view_->setText(text);
  updatePage();
}

void LogsTab::appendLive(const std::string& line) {
  // During a load the view still holds the old text, which show() replaces, so a line added now
  // would be overwritten.
  if (loading_) return;
  view_->appendLine(line);
  updatePage();
}

void LogsTab::updatePage() {
  if (loading_) return;
  // Chosen again after each live line: the first line of an empty log turns the page from "empty"
  // to "text".
  pages_->set_visible_child(view_->empty() ? "empty" : "text");
}

// Once the view holds all of the text, it jumps to the end after the next frame.
void LogsTab::scrollToEndAfterFrame() {
  platform::addPostFrameCallback(*view_, platform::guard(aliveToken(), [this] { view_->scrollToEnd(); }));
  // A frame must come for the callback: ask for one.
  view_->queue_draw();
}

bool LogsTab::endInSight() const { return view_->caughtUp() && view_->endInSight(); }

// Gives an empty string until the view has caught up, not a partial text.
std::string LogsTab::viewText() const { return view_->caughtUp() ? view_->text() : std::string(); }

void LogsTab::reload() {
  if (fields_.selectionHaptic) fields_.selectionHaptic();
  load();
}

void LogsTab::copy() {
  if (fields_.selectionHaptic) fields_.selectionHaptic();
  // Takes the text from the view without reading the file again, so a message that show() put
  // there is copied as well.
  if (fields_.copy) fields_.copy(shownText());
}

void LogsTab::save() {
  if (fields_.save) fields_.save();
}

void LogsTab::clear() {
  if (fields_.clear) fields_.clear();
  else load();
}

}  // namespace nelvo
