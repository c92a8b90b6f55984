#pragma once
// A stack of pages with named routes. Pushing returns a task that ends with
// the result the page is popped with (an empty std::any when it is removed
// without one). Pages are managed widgets built by the route builders; a page
// taken off the stack is destroyed once its exit transition has finished.
#include <gtkmm/box.h>
#include <gtkmm/stack.h>

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/ui/change_notifier.h"
#include "platform/ui/draw_through.h"

namespace nelvo::platform {

struct RouteSettings {
  std::string name;
  std::any arguments;
};

enum class PageTransition { kStandard, kFade, kNone };

// Builds the page of a route: a managed widget (Gtk::manage).
using RouteBuilder = std::function<Gtk::Widget*(const RouteSettings&)>;

struct PageRoute {
  RouteSettings settings;
  RouteBuilder builder;
  PageTransition transition = PageTransition::kStandard;
};

// A page route whose settings carry `name` (the page is built by `builder`).
PageRoute namedPageRoute(std::function<Gtk::Widget*()> builder, const std::string& name,
                         PageTransition transition = PageTransition::kStandard);

class Navigator;

// Makes `control` the back control of the page it sits on: going back from
// that page (Navigator::goBack, the keyboard's back keys) runs `action`, as
// a click on the control would, while the control is shown and enabled.
void setBackAction(Gtk::Widget& control, std::function<void()> action);

// Makes `control` the main button of the page or sheet it sits on: Enter
// there runs `action`, as a click on the control would, while the control is
// shown and enabled and the focus is on nothing that takes Enter itself (see
// Overlay::enter).
void setDefaultAction(Gtk::Widget& control, std::function<void()> action);
// The action of the first shown and enabled control under `root` that has
// one, depth first; null when none has.
std::function<void()>* defaultActionUnder(Gtk::Widget& root);

// A process-wide handle on one navigator: empty until that navigator exists
// and again after it is gone.
class NavigatorKey {
 public:
  Navigator* currentState() const { return navigator_; }
  // The UI context of the navigator (its current page, else the navigator).
  Gtk::Widget* currentContext() const;

 private:
  friend class Navigator;
  Navigator* navigator_ = nullptr;
};

class Navigator : public Gtk::Box {
 public:
  Navigator();
  ~Navigator() override;

  // Named routes; an unknown name fails the push with std::invalid_argument.
  void addRoute(const std::string& name, RouteBuilder builder);
  void setRoutes(std::map<std::string, RouteBuilder> routes);
  void setKey(NavigatorKey* key);
  // Milliseconds of the page transitions (250 unless set; 0 switches them off).
  void setTransitionDuration(unsigned ms) { transitionMs_ = ms; }

  // The navigator that holds `context` (through an Overlay above it as well).
  static Navigator* of(Gtk::Widget& context);
  static Navigator* maybeOf(Gtk::Widget& context);

  // The push happens at once; the returned task only waits for the result.
  Task<std::any> pushNamed(const std::string& name, std::any arguments = {},
                           PageTransition transition = PageTransition::kStandard);
  Task<std::any> push(PageRoute route);
  // Replaces the current route by a new one; the replaced one ends with `result`.
  Task<std::any> pushReplacementNamed(const std::string& name, std::any result = {}, std::any arguments = {});
  Task<std::any> pushReplacement(PageRoute route, std::any result = {});
  // Removes every route and shows `routes` (the last one on top) with a fade
  // of `fadeMs` (the navigator's transition duration when not given).
  void replaceStack(std::vector<PageRoute> routes, std::optional<unsigned> fadeMs = std::nullopt);
  void replaceStackNamed(const std::vector<std::string>& names);

  // Pops the top route with `result`; false (and nothing happens) when it is the only one.
  bool pop(std::any result = {});
  bool canPop() const { return entries_.size() > 1; }
  // Goes back from the top page: runs the action of its back control when it
  // has one (setBackAction; also on the only page, whose back control goes
  // back inside it), else pops it. False, and nothing happens, when there is
  // neither.
  bool goBack();
  // Pops every route above the first one.
  void popUntilFirst();
  // Pops routes until the top one is named `name` (or only one is left).
  void popUntilNamed(const std::string& name);

  bool isCurrent(const std::string& name) const;
  std::string currentRouteName() const;
  std::size_t depth() const { return entries_.size(); }
  // A page is sliding or fading in or out.
  bool transitioning() const { return stack_.get_transition_running(); }
  Gtk::Widget* currentPage() const;
  // True when `widget` is, or is inside, the page of a route on the stack (a
  // popped page that is still fading out is not).
  bool holds(const Gtk::Widget& widget) const;
  std::vector<std::string> routeNames() const;
  // Notified after every change of the stack.
  ChangeNotifier& changes() { return changes_; }
  // Notified when replaceStack has swapped the whole stack (before the
  // replaced routes' waiters learn it). Dialogs count as routes of the
  // navigator: the overlay above it closes its modals here.
  ChangeNotifier& stackReplacements() { return replacements_; }

 private:
  struct Entry {
    RouteSettings settings;
    Gtk::Widget* page = nullptr;
    std::string childName;
    PageTransition transition = PageTransition::kStandard;
    Completer<std::any> result;
  };
  PageRoute routeFor(const std::string& name, std::any arguments, PageTransition transition) const;
  Entry& addEntry(PageRoute route);
  void showEntry(Entry& entry, Gtk::StackTransitionType type, std::optional<unsigned> durationMs = std::nullopt);
  void retire(Entry entry, std::any result);
  void destroyRetired();
  void finish();
  static Task<std::any> waitFor(Completer<std::any> result);

  Gtk::Stack stack_;
  std::map<std::string, RouteBuilder> routes_;
  std::vector<Entry> entries_;
  std::vector<Gtk::Widget*> retired_;
  std::vector<std::pair<Completer<std::any>, std::any>> finishing_;
  NavigatorKey* key_ = nullptr;
  unsigned transitionMs_ = 250;
  std::uint64_t nextChild_ = 1;
  ChangeNotifier changes_;
  ChangeNotifier replacements_;

 protected:
  // No look of its own: drawn by drawing what it holds.
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override { return drawChildrenOnly(*this, cr); }
};

}  // namespace nelvo::platform
