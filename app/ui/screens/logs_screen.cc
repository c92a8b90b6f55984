/*
 * Shows the app log and the OpenVPN log on two tabs and carries out copy, save and clear for them.
 * The constructor builds the frame, starts the search for the OpenVPN log path and selects the
 * first tab; a tab is built when first selected and then kept. buildTab() gives each LogsTab its
 * actions as callbacks, which reach the logger and the file dialog through Dependencies. The path
 * search and the OpenVPN reads share one PreparedPath, which can outlive the screen while a task
 * is suspended. Outcomes are reported to the user as snacks.
 */
#include "ui/screens/logs_screen.h"

#include <gtkmm/clipboard.h>

#include <any>
#include <exception>
#include <stdexcept>

#include "core/error_handling/error_catalog.h"
#include "core/error_handling/error_handler.h"
#include "core/themes/app_themes.h"
#include "core/themes/premium_ui_tokens.h"
#include "core/utils/app_logger.h"
#include "core/utils/log_file_service.h"
#include "core/utils/ui_haptics.h"
#include "l10n/app_localizations.h"
#include "l10n/l10n_date_format.h"
#include "platform/async/clock.h"
#include "platform/async/spawn.h"
#include "platform/embedder/engine_binding.h"
#include "platform/io/file_util.h"
#include "platform/io/user_dirs.h"
#include "platform/io/unicode_text.h"
#include "platform/plugins/file_selector.h"
#include "platform/ui/css.h"
#include "platform/ui/overlay.h"
#include "ui/components/kit_icon.h"
#include "ui/components/premium_settings_kit.h"
#include "ui/screens/logs/logs_tab.h"
#include "ui/widgets/clickable_widget.h"
#include "ui/widgets/dialog_pill_button.h"
#include "ui/components/screen_snack.h"

namespace nelvo {

using platform::Task;
using Tokens = PremiumUiTokens;

namespace {

constexpr int kLogsTabBarHeight = 46;
constexpr int kLogsIndicatorHeight = 3;
// Exported logs hold what the logger kept of the user's sessions: readable
// by the user alone, like the log files themselves.
constexpr mode_t kSavedLogMode = 0600;

// Only asks: Cancel closes the modal with false and the red button with true, and askClearLogs()
// reads that value. The clearing itself is done by LogsScreen::clearLogs().
class ClearLogsDialog : public platform::Screen {
 public:
  explicit ClearLogsDialog(Gtk::Widget& context) : Screen(LogsScreen::kClearDialogName, &context, Gtk::ORIENTATION_VERTICAL, 14) {
    const AppLocalizations& l = l10n();
    const bool dark = Tokens::isDark(context);
    platform::setWidgetCss(*this, BoxDecoration{Tokens::surfaceFor(dark), std::nullopt, 0, 24.0}.css() +
                                      " padding: 22px 22px 18px 22px; box-shadow: 0 8px 28px rgba(0,0,0,0.45);");
    set_size_request(320, -1);
    pack_start(*kitTextLabel(l.clearLogs(), kitTextStyle(19, 700, Tokens::textPrimary(dark)), "logs_clear_title"),
               Gtk::PACK_SHRINK);
    pack_start(*kitTextLabel(l.clearLogsConfirm() + " " + l.clearLogsCannotUndo(),
                             kitTextStyle(14, 400, Tokens::textSecondary(dark)), "logs_clear_body"),
               Gtk::PACK_SHRINK);
    auto* cancel = textButton(l.cancel(), LogsScreen::kClearCancelName,
                              [this] { platform::Overlay::closeModalOf(*this, false); });
    // White on the warning red reads at large-text contrast, so the label is bold 18 px.
    auto* clear = Gtk::manage(new DialogPillButton(l.clear(), Tokens::kDestructiveRed, platform::kWhite,
                                                   [this] { platform::Overlay::closeModalOf(*this, true); }));
    clear->set_name(LogsScreen::kClearConfirmName);
    Tokens::applyTextStyle(*clear->label(), kitTextStyle(18, 700, platform::kWhite));
    clear->set_hexpand(false);
    pack_start(*actionRow({cancel, clear}), Gtk::PACK_SHRINK);
    show_all();
  }
};

// True only for a "yes": Cancel answers no, a dismissal answers nothing.
Task<bool> askClearLogs(platform::Overlay* overlay, Gtk::Widget* dialog) {
  platform::ModalOptions options;
  options.styleClasses = {"nelvo-bare"};
  std::any answer = co_await overlay->showDialog(dialog, options);
  // A dismissal leaves the answer empty. The pointer form of any_cast gives null for another type
  // instead of throwing, so the value cast after it runs only on a bool.
  co_return answer.has_value() && std::any_cast<bool>(&answer) && std::any_cast<bool>(answer);
}

// Gives the text a user may read for an exception: ErrorHandler converts it, with `context` naming
// the action that failed, and ErrorCatalog formats the result.
std::string userTextOf(std::exception_ptr error, const std::string& context) {
  auto converted = ErrorHandler::handleException(error, context);
  return ErrorCatalog::formatForUser(*converted);
}

}  // namespace

// The wiring for normal use. The entries are callables, so a path or stream is asked for at the
// moment of use and not when the screen is built. Each is tested before it is called, here or in
// LogsTab, so an empty one is tolerated.
LogsScreen::Dependencies LogsScreen::standard() {
  Dependencies d;
  d.appLogPath = [] { return AppLogger::appLogPath(); };
  d.openVpnLogPath = [] { return AppLogger::openVpnLogPath(); };
  d.ensureOpenVpnLogPath = [] { return AppLogger::ensureOpenVpnLogPath(); };
  d.appLogStream = [] { return AppLogger::appLogStream(); };
  d.openVpnLogStream = [] { return AppLogger::openVpnLogStream(); };
  d.clearLogs = [] { return AppLogger::clearLogs(); };
  d.fileSelector = [] { return platform::EngineBinding::plugin<platform::FileSelector>(); };
  d.selectionHaptic = [] { platform::spawn(UiHaptics::selection()); };
  d.wallNowMs = [] { return platform::Clock::current().wallNowMs(); };
  return d;
}

// Lower-cases the name, turns spaces into hyphens and adds the time: "OpenVPN" gives
// "openvpn-log-", then the stamp of `wallMs` in `timeZone`, then ".txt".
std::string LogsScreen::suggestedFileName(const std::string& tabName, std::int64_t wallMs, std::string_view timeZone) {
  // ICU's root locale: a file name follows no language's special cases.
  std::string stem = platform::unicode_text::toLower(tabName, "");
  for (char& c : stem)
    if (c == ' ') c = '-';
  return stem + "-log-" + L10nDateFormat::fileStamp(wallMs, timeZone) + ".txt";
}

// `context` is kept as a pointer and used again when a tab is built on its first selection, so it
// must still be alive then.
LogsScreen::LogsScreen(Gtk::Widget& context, Dependencies deps)
    : Screen(kName, &context), deps_(std::move(deps)), context_(&context) {
  const bool dark = Tokens::isDark(context);
  auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));

  auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0));
  bar->set_homogeneous(true);
  bar->set_size_request(-1, kLogsTabBarHeight);
  bar->pack_start(*tabButton(0, kAppTabName), Gtk::PACK_EXPAND_WIDGET);
  bar->pack_start(*tabButton(1, kOpenVpnTabName), Gtk::PACK_EXPAND_WIDGET);
  body->pack_start(*bar, Gtk::PACK_SHRINK);

  views_ = Gtk::manage(new Gtk::Stack());
  views_->set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
  views_->set_vexpand(true);
  body->pack_start(*views_, Gtk::PACK_EXPAND_WIDGET);

  auto* strip = row(platform::spacing::kSmall);
  strip->set_name(kPrivacyNoticeName);
  strip->set_border_width(platform::spacing::kMedium);
  auto* info = Gtk::manage(new KitIcon("info", Tokens::textSecondary(dark), 18));
  info->set_valign(Gtk::ALIGN_START);
  strip->pack_start(*info, Gtk::PACK_SHRINK);
  notice_ = kitTextLabel("", kitTextStyle(12, 400, Tokens::textSecondary(dark)), "logs_privacy_text");
  notice_->set_hexpand(true);
  strip->pack_start(*notice_, Gtk::PACK_EXPAND_WIDGET);
  body->pack_start(*strip, Gtk::PACK_SHRINK);

  scaffold_ = Gtk::manage(new PremiumSettingsScaffold({.body = body}));
  pack_start(*scaffold_, Gtk::PACK_EXPAND_WIDGET);
  // Registered only now because applyTexts() dereferences the scaffold, both tab labels and the
  // notice.
  followLanguage([this] { applyTexts(); });
  show_all();

  // The task gets copies of the dependencies, the shared state and an alive token instead of
  // `this`, so it does not need the screen when it resumes.
  run(prepareOpenVpnLogPath(deps_, openVpnPath_, aliveToken()));
  // Comes last: it needs the stack, both labels and both indicators, and it starts the first read
  // of the app log.
  selectTab(0);
}

LogsScreen::~LogsScreen() = default;

// Stores the label and the indicator under `index`. Both buttons must be made before selectTab()
// or applyTexts() runs, since these touch both entries.
Gtk::Widget* LogsScreen::tabButton(int index, const char* name) {
  auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
  tabLabels_[index] = Gtk::manage(new Gtk::Label());
  tabLabels_[index]->set_ellipsize(Pango::ELLIPSIZE_END);
  tabLabels_[index]->set_valign(Gtk::ALIGN_CENTER);
  column->pack_start(*tabLabels_[index], Gtk::PACK_EXPAND_WIDGET);
  auto* indicator = Gtk::manage(new Gtk::Box());
  indicator->set_name(kIndicatorName);
  indicator->set_size_request(-1, kLogsIndicatorHeight);
  indicators_[index] = indicator;
  column->pack_start(*indicator, Gtk::PACK_SHRINK);
  auto* button = named(Gtk::manage(new ClickableWidget(column, [this, index] { selectTab(index); })), name);
  return button;
}

void LogsScreen::applyTexts() {
  const AppLocalizations& l = l10n();
  scaffold_->setTitle(l.logs());
  tabLabels_[0]->set_text(l.appLogs());
  tabLabels_[1]->set_text(l.openVpnLogs());
  notice_->set_text(l.logsPrivacyNotice());
}

void LogsScreen::selectTab(int index) {
  // Any other index is ignored and leaves the selection as it was.
  if (index < 0 || index > 1) return;
  selected_ = index;
  // Building a tab starts its first read, so the OpenVPN log is not read before its tab is opened.
  // Later selections show the kept tab, with its text and live stream, and read nothing.
  if (!tabs_[index]) {
    tabs_[index] = buildTab(index);
    views_->add(*tabs_[index], index == 0 ? kAppViewName : kOpenVpnViewName);
  }
  views_->set_visible_child(*tabs_[index]);
  const bool dark = Tokens::isDark(*this);
  // The selected tab in the brand yellow on the dark page, else the theme's primary colour.
  const platform::Color selected = dark ? Tokens::kBrandYellow : AppThemes::theme().primary;
  const platform::Color unselected = Tokens::textPrimary(dark).withOpacity(0.75);
  // Both tabs are styled each time, since the one left must lose its mark. Selecting 1 gives tab 1
  // weight 700 and a coloured indicator, and tab 0 weight 500 and a transparent one. The indicator
  // is coloured rather than hidden, so it keeps its height and the labels do not move.
  for (int i = 0; i < 2; ++i) {
    Tokens::applyTextStyle(*tabLabels_[i], kitTextStyle(15, i == index ? 700 : 500, i == index ? selected : unselected));
    platform::setWidgetCss(*indicators_[i], "background-color: " +
                                                (i == index ? selected : platform::kTransparent).css() + ";");
  }
}

// The callbacks may hold `this` because the tab is a managed child of this screen's stack. The
// reads instead pass copies into their coroutines, which may be suspended for longer.
LogsTab* LogsScreen::buildTab(int index) {
  LogsTab::Fields fields;
  fields.shownLimit = deps_.shownLimit;
  fields.selectionHaptic = deps_.selectionHaptic;
  fields.copy = [this](std::string text) { copyToClipboard(text); };
  fields.clear = [this, index] { clearLogs(index); };
  if (index == 0) {
    fields.name = l10n().app();
    // The path is asked for at each read, so a reload picks up one that was set or changed since.
    fields.read = [deps = deps_] { return readLogFile(deps.appLogPath ? deps.appLogPath() : std::nullopt); };
    fields.liveStream = deps_.appLogStream;
    fields.save = [this] {
      saveLogAs(l10n().app(), deps_.appLogPath ? deps_.appLogPath() : std::nullopt);
    };
  } else {
    fields.name = kOpenVpnLogName;
    fields.read = [this] { return readOpenVpnLogFile(deps_, openVpnPath_, aliveToken()); };
    fields.liveStream = deps_.openVpnLogStream;
    fields.save = [this] {
      // Prefers the prepared path. While the preparation still runs, or when it found none, the
      // logger's current path is asked for; if that is empty too, saveLogTask() answers kNoPath.
      std::optional<std::string> path = openVpnPath_->prepared ? openVpnPath_->path : std::nullopt;
      if (!path && deps_.openVpnLogPath) path = deps_.openVpnLogPath();
      saveLogAs(kOpenVpnLogName, path);
    };
  }
  return Gtk::manage(new LogsTab(index == 0 ? "logs_app" : "logs_openvpn", *context_, std::move(fields)));
}

// Looks up the OpenVPN log path and leaves it in `state` for reads and saves. The parameters are
// values because the coroutine can be suspended when the screen goes away.
Task<void> LogsScreen::prepareOpenVpnLogPath(Dependencies deps, std::shared_ptr<PreparedPath> state,
                                             platform::AliveToken alive) {
  std::optional<std::string> answer;
  bool failed = false;
  try {
    if (deps.ensureOpenVpnLogPath) answer = co_await deps.ensureOpenVpnLogPath();
  } catch (...) {
    failed = true;  // the logger's current path stands in below
  }
  // Checked after the await, as the screen may have gone meanwhile. `state` then stays unprepared.
  if (alive.expired()) co_return;
  // An empty answer is treated like a failure. The path taken instead may be empty as well.
  if (failed || !answer) answer = deps.openVpnLogPath ? deps.openVpnLogPath() : std::nullopt;
  state->path = std::move(answer);
  // Set even when no path was found: later reads then skip the preparation and go straight to
  // openVpnLogPath().
  state->prepared = true;
}

Task<LogFileRead> LogsScreen::readOpenVpnLogFile(Dependencies deps, std::shared_ptr<PreparedPath> state,
                                                 platform::AliveToken alive) {
  // A read that comes before the constructor's preparation is done runs one of its own and waits
  // for it, so it does not rely on the other task. Both store into the same state.
  if (!state->prepared) co_await prepareOpenVpnLogPath(deps, state, alive);
  // Still unprepared after the await means that the screen has gone and the preparation returned
  // early.
  std::optional<std::string> path = state->prepared ? state->path : std::nullopt;
  if (!path && deps.openVpnLogPath) path = deps.openVpnLogPath();
  LogFileRead read = co_await readLogFile(std::move(path));
  co_return read;
}

void LogsScreen::copyToClipboard(const std::string& text) {
  try {
    auto clipboard = Gtk::Clipboard::get();
    // Thrown so that a missing clipboard takes the same way as any other failure: the handler
    // below turns it into an error snack.
    if (!clipboard) throw std::runtime_error("No clipboard");
    clipboard->set_text(text);
    showSnack(l10n().logsCopiedToClipboard(), false);
  } catch (...) {
    showSnack(userTextOf(std::current_exception(), "Copy Logs"), true);
  }
}

// Exports a log without touching the screen: its input comes by value and its outcome goes back as
// a value, which saveLogAs() turns into a snack. A missing path or file is found out before the
// dialog opens, so the user is not asked for a place in vain.
Task<LogsScreen::SaveOutcome> LogsScreen::saveLogTask(std::shared_ptr<platform::FileSelector> selector,
                                                      std::string name, std::optional<std::string> path,
                                                      std::string suggestedName) {
  (void)name;
  SaveOutcome out;
  if (!path) {
    out.kind = SaveOutcome::Kind::kNoPath;
    co_return out;
  }
  std::exception_ptr failure;
  try {
    const bool exists = co_await LogFileService::exists(*path);
    if (!exists) {
      out.kind = SaveOutcome::Kind::kMissing;
      out.path = *path;
      co_return out;
    }
    // Thrown inside the try, so it ends as kFailed just like a failed read or write.
    if (!selector) throw std::runtime_error("No save dialog available");
    platform::SaveDialogOptions options;
    options.suggestedName = std::move(suggestedName);
    // Not the working directory, which for a program started from a menu may be "/".
    options.initialDirectory = platform::UserDirs::documentsOrHome();
    options.acceptedTypeGroups.push_back(platform::FileTypeGroup{kSaveTypeLabel, {"txt", "log"}});
    std::optional<std::string> chosen = co_await selector->getSaveLocation(std::move(options));
    if (!chosen) {
      out.kind = SaveOutcome::Kind::kCancelled;
      co_return out;
    }
    // Read only after the choice, so a cancel costs no read and whatever the file gained while the
    // dialog was open is saved too. The file goes out whole and byte for byte, while the tab's
    // text is cut to shownLimit.
    std::vector<std::uint8_t> bytes = co_await LogFileService::readAsBytes(*path);
    std::string error;
    // A failed write leaves no half-written file at the chosen place.
    if (!platform::writeFileAtomic(*chosen,
                                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                   kSavedLogMode, &error))
      throw std::runtime_error(error);
    out.kind = SaveOutcome::Kind::kSaved;
    out.path = *chosen;
    co_return out;
  } catch (...) {
    // Only stored here; the outcome is built below, with a message already worded for the user.
    failure = std::current_exception();
  }
  out.kind = SaveOutcome::Kind::kFailed;
  out.message = userTextOf(failure, "Save Logs");
  co_return out;
}

void LogsScreen::saveLogAs(const std::string& name, std::optional<std::string> path) {
  // Taken before the dialog opens, so the suggested name carries the time of the tap and not that
  // of the write.
  const std::int64_t now = deps_.wallNowMs ? deps_.wallNowMs() : platform::Clock::current().wallNowMs();
  auto selector = deps_.fileSelector ? deps_.fileSelector() : nullptr;
  run<SaveOutcome>(saveLogTask(std::move(selector), name, std::move(path),
                               suggestedFileName(name, now, deps_.timeZone)),
                   [this, name](SaveOutcome outcome) {
                     switch (outcome.kind) {
                       case SaveOutcome::Kind::kNoPath:
                         showSnack(ErrorCatalog::withGenericCode(l10n().noLogPathConfigured(name),
                                                                 ErrorCatalog::kNoLogPath),
                                   true);
                         break;
                       case SaveOutcome::Kind::kMissing:
                         showSnack(ErrorCatalog::withGenericCode(l10n().logFileNotFoundFor(name, outcome.path),
                                                                 ErrorCatalog::kLogFileNotFound),
                                   true);
                         break;
                       // Closing the dialog is the user's own choice and needs no message.
                       case SaveOutcome::Kind::kCancelled: break;
                       case SaveOutcome::Kind::kSaved: showSnack(l10n().savedLogTo(name, outcome.path), false); break;
                       // The message comes from userTextOf() and is shown as it is, while the
                       // no-path and missing-file texts get their error code here.
                       case SaveOutcome::Kind::kFailed: showSnack(outcome.message, true); break;
                     }
                   });
}

// `index` only picks the tab to load again; deps_.clearLogs() takes no index. LogsTab leaves the
// reload to this action, so each branch below ends in reload(): no overlay, a refusal, success and
// failure.
void LogsScreen::clearLogs(int index) {
  LogsTab* tab = tabs_[index];
  auto reload = [tab] {
    if (tab) tab->load();
  };
  platform::Overlay* overlay = platform::Overlay::maybeOf(*this);
  if (!overlay) {
    reload();
    return;
  }
  // Made only once there is an overlay to take it, because a managed widget that never gets a
  // parent is not freed.
  auto* dialog = Gtk::manage(new ClearLogsDialog(*this));
  run<bool>(askClearLogs(overlay, dialog), [this, reload](bool yes) {
    if (!yes || !deps_.clearLogs) {
      reload();
      return;
    }
    // The logger can fail in two ways, by answering false or by throwing. Either gives an error
    // snack, and the tab then shows what the log really holds.
    run<bool>(
        deps_.clearLogs(),
        [this, reload](bool cleared) {
          if (cleared) showSnack(l10n().logsClearedSuccessfully(), false);
          else showSnack(ErrorCatalog::withGenericCode(l10n().failedToClearLogs(), ErrorCatalog::kClearLogsFailed), true);
          reload();
        },
        [this, reload](std::exception_ptr error) {
          showSnack(userTextOf(error, "Clear Logs"), true);
          reload();
        });
  });
}

void LogsScreen::showSnack(const std::string& text, bool error) {
  showScreenSnack(*this, text, error);
}

// The screen is managed, so the container it is added to owns it. `context` is used again later,
// when the second tab is built.
Gtk::Widget* makeLogsScreen(Gtk::Widget& context) {
  return Gtk::manage(new LogsScreen(context, LogsScreen::standard()));
}

}  // namespace nelvo
