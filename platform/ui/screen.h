#pragma once
// The base every screen, dialog body and sheet body derives from. It owns the
// screen's alive scope and gives the few things every screen repeats:
//
//   class GreetingScreen : public platform::Screen {
//    public:
//     GreetingScreen(Gtk::Widget& context, GreetingStore& store)
//         : Screen("greeting_screen", &context), store_(store) {
//       title_ = label(l10n().appTitle(), TextStyle::kTitleLarge, "greeting_title");
//       pack_start(*title_, Gtk::PACK_SHRINK);
//       pack_start(*primaryButton(l10n().ok(), "greeting_ok", [this] { refresh(); }), Gtk::PACK_SHRINK);
//       listen(store_, [this] { refresh(); });              // handle kept, call guarded
//     }
//     void refresh() {                                       // the work gets values, never `this`
//       run<std::string>(fetchGreeting(store_.id()), [this](std::string text) { title_->set_text(text); });
//     }
//   };
//
// Colours, fonts, radii and paddings are not set here: each builder gives its
// widget the style class of its role and the application's style sheet (built
// from the theme tokens) styles that class.
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/async/spawn.h"
#include "platform/async/stream.h"
#include "platform/async/task.h"
#include "platform/ui/alive_token.h"
#include "platform/ui/change_notifier.h"

namespace nelvo {
class AppLocalizations;
}

namespace nelvo::platform {

// The text roles of the theme, each a style class of the style sheet.
enum class TextStyle { kTitleLarge, kTitleMedium, kBodyLarge, kBodyMedium, kBodySmall, kDialogTitle, kDialogContent };
const char* styleClassOf(TextStyle style);

// Style classes of the builders' buttons.
inline constexpr const char* kPrimaryButtonClass = "nelvo-primary-button";
inline constexpr const char* kTextButtonClass = "nelvo-text-button";

// The spacing steps screens use between and around their parts (logical pixels).
namespace spacing {
inline constexpr int kSmall = 8;
inline constexpr int kMedium = 12;
inline constexpr int kLarge = 16;
inline constexpr int kExtraLarge = 24;
}  // namespace spacing

class Screen : public Gtk::Box {
 public:
  // `name` is the widget name tests find the screen by. `context` is the widget
  // the screen is shown above or placed into (a dialog's opener, a route's
  // navigator); it is read only to find the catalogue while the screen is not
  // yet in the tree, so a screen that reads texts in its constructor needs it.
  explicit Screen(const std::string& name, Gtk::Widget* context = nullptr,
                  Gtk::Orientation orientation = Gtk::ORIENTATION_VERTICAL, int spacing = 0);
  ~Screen() override;

  AliveToken aliveToken() const { return alive_.token(); }

  // The first widget named `name` in the tree under `root` (depth first, `root`
  // included), or null; with a type, null too when it is not of that type.
  static Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name);
  template <typename W>
  static W* findNamed(Gtk::Widget& root, const std::string& name) {
    return dynamic_cast<W*>(findNamed(root, name));
  }

 protected:
  // The message catalogue of the screen's context, looked up once: the one
  // attached above the context (or above the screen). English while there is
  // none yet (looked up again on the next call).
  const AppLocalizations& l10n();

  // Calls `applyTexts` now and again each time the application's language
  // changes, after the new catalogue is attached: l10n() then answers in
  // the new language. Only the texts change; what the user typed, the
  // scroll position and open sheets stay as they are.
  void followLanguage(std::function<void()> applyTexts);

  // Calls `onChange` on every change of `notifier` until the screen goes.
  void listen(ChangeNotifier& notifier, std::function<void()> onChange);
  // Calls `onData` for every event of `stream` until the screen goes.
  template <typename T>
  void listen(const Stream<T>& stream, std::type_identity_t<std::function<void(const T&)>> onData) {
    subscriptions_.push_back(stream.listen(guard(alive_.token(), std::move(onData))));
  }

  // Runs `work` detached. `then` gets its result, or `failed` its error,
  // only while the screen is still there: the work itself must not touch the
  // screen (pass it values, not the screen). An error nobody takes goes to
  // the async error hook, as for any detached task.
  template <typename T>
  void run(Task<T> work, std::type_identity_t<std::function<void(T)>> then = nullptr,
           std::function<void(std::exception_ptr)> failed = nullptr) {
    spawn(runGuarded<T>(std::move(work), alive_.token(), std::move(then), std::move(failed)));
  }
  void run(Task<void> work, std::function<void()> then = nullptr,
           std::function<void(std::exception_ptr)> failed = nullptr);

  // Gives `widget` the name tests find it by; returns it.
  template <typename W>
  static W* named(W* widget, const std::string& name) {
    widget->set_name(name);
    return widget;
  }

  // Builders (managed widgets, shown).
  // A start-aligned (left, or right under right-to-left text) wrapping label in a text role.
  Gtk::Label* label(const std::string& text, TextStyle style = TextStyle::kBodyMedium, const std::string& name = {});
  // The one filled action of a screen (the theme's accent fill, full width).
  Gtk::Button* primaryButton(const std::string& text, const std::string& name, std::function<void()> onClick);
  // A flat text action (dialog actions).
  Gtk::Button* textButton(const std::string& text, const std::string& name, std::function<void()> onClick);
  // Actions (buttons) in reading order at the end of a line; each on a line
  // of its own when the line is too narrow for all (long translations).
  static Gtk::Widget* actionRow(const std::vector<Gtk::Widget*>& actions);
  // Boxes with a spacing step between their children.
  static Gtk::Box* column(int gap = spacing::kMedium);
  static Gtk::Box* row(int gap = spacing::kSmall);

 private:
  template <typename T>
  static Task<void> runGuarded(Task<T> work, AliveToken alive, std::function<void(T)> then,
                               std::function<void(std::exception_ptr)> failed) {
    std::exception_ptr error;
    std::optional<T> result;
    try {
      T value = co_await std::move(work);
      result.emplace(std::move(value));
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      if (!failed || alive.expired()) std::rethrow_exception(error);
      failed(error);
      co_return;
    }
    if (then && !alive.expired()) then(std::move(*result));
  }
  static Task<void> runGuardedVoid(Task<void> work, AliveToken alive, std::function<void()> then,
                                   std::function<void(std::exception_ptr)> failed);

  void end();
  Gtk::Button* button(const std::string& text, const std::string& name, const char* styleClass,
                      std::function<void()> onClick);

  AliveScope alive_;
  Gtk::Widget* context_ = nullptr;
  AliveToken contextAlive_;
  const AppLocalizations* catalogue_ = nullptr;
  std::vector<ListenerHandle> listeners_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace nelvo::platform
