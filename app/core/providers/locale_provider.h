#pragma once
// The application's language: one of the six catalogue languages, chosen by
// hand or taken from the system's preferred languages. A change-notifying
// store: the root view attaches the catalogue of `locale()` and every screen
// follows it. A hand-made choice is kept through the app cache and wins over
// the system language at every later start.
#include <functional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {

class AppCacheService;

struct LanguageOption {
  std::string code;
  std::string name;
};

class LocaleProvider : public platform::ChangeNotifier {
 public:
  struct Dependencies {
    // The system's preferred locale names, most preferred first; none: the
    // names GLib derives from LANGUAGE, LC_ALL, LC_MESSAGES and LANG.
    std::function<std::vector<std::string>()> systemLanguages;
    // Where the user's own choice is kept.
    std::function<AppCacheService&()> appCache;
  };
  // Connected by the composition root.
  static const Dependencies& dependencies();

  // Runs `callback` once the current frame has been drawn; the root view
  // hands in its own frame clock. By default: the loop's next turn.
  using FrameScheduler = std::function<void(std::function<void()>)>;

  LocaleProvider();
  ~LocaleProvider() override;

  // The language code alone ("de"), always one of the six.
  const std::string& locale() const { return locale_; }
  bool manuallySelected() const { return manuallySelected_; }
  bool initialized() const { return initialized_; }
  void setFrameScheduler(FrameScheduler scheduler) { afterFrame_ = std::move(scheduler); }

  // Settles the language from the stored choice or the system; once only.
  // Listeners hear of a change after the next frame.
  platform::Task<void> initialize();
  platform::Task<void> ensureInitialized();
  // A supported code becomes the language at once, is stored as the user's
  // choice and is announced at once; any other code changes nothing.
  platform::Task<void> changeLanguage(std::string code);

  static std::vector<LanguageOption> getSupportedLanguages();
  // The native name, or the code in upper case for a code outside the six.
  static std::string getLanguageDisplayName(const std::string& code);
  static bool isSupportedLanguageCode(const std::string& code);
  // The first supported language among the system's preferred ones, else "en".
  static std::string resolveSystemLocale();
  // The first entry whose canonical language is one of the six, as that
  // language alone; "en" when none is. "C", "POSIX" and unreadable names are
  // skipped.
  static std::string firstSupportedLocale(const std::vector<std::string>& locales);
  // The names GLib gives for the process environment.
  static std::vector<std::string> glibLanguageNames();

 private:
  static platform::Task<void> settle(LocaleProvider* self, platform::AliveToken alive);
  void announce(const std::string& previousLocale, bool previousManual);

  std::string locale_;
  bool manuallySelected_ = false;
  bool initialized_ = false;
  FrameScheduler afterFrame_;
  platform::AliveScope alive_;
};

}  // namespace nelvo
