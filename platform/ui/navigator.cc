/*
 * Keeps a list of routes whose pages live in a Gtk::Stack, each with a completer that the pusher's
 * task waits on. A change first alters the list and queues removed routes with retire, then
 * showEntry switches the visible page, and finish tells the listeners before it wakes the waiters.
 * Removed pages stay in the Gtk::Stack until no transition runs, so they can still be drawn on
 * their way out. Back and default actions are stored on the widgets themselves and found by
 * walking the page's widget tree.
 */
#include "platform/ui/navigator.h"

#include <stdexcept>

#include "platform/async/clock.h"
#include "platform/io/free_memory.h"

namespace nelvo::platform {

// A const at namespace scope is local to its file unless declared extern first, so this
// declaration lets other files link to the key.
extern const char* const kOverlayNavigatorKey;
const char* const kOverlayNavigatorKey = "nelvo-overlay-navigator";

namespace {
const char* const kBackActionKey = "nelvo-back-action";
const char* const kDefaultActionKey = "nelvo-default-action";

using BackAction = std::function<void()>;

// The action stored under `key` on the first shown and enabled widget under
// `root` that carries one, depth first.
BackAction* actionUnder(Gtk::Widget& root, const char* key) {
  // A hidden or disabled widget cuts off its whole subtree, so an action on a control inside it is
  // not found either.
  if (!root.get_visible() || !root.is_sensitive()) return nullptr;
  if (auto* action = static_cast<BackAction*>(g_object_get_data(G_OBJECT(root.gobj()), key))) return action;
  if (auto* container = dynamic_cast<Gtk::Container*>(&root))
    for (Gtk::Widget* child : container->get_children())
      if (auto* action = actionUnder(*child, key)) return action;
  return nullptr;
}

// The back control's action on the page under `root`.
BackAction* backActionUnder(Gtk::Widget& root) { return actionUnder(root, kBackActionKey); }

void storeAction(Gtk::Widget& control, const char* key, std::function<void()> action) {
  // The widget owns this heap copy: storing another action under the same key, or the end of the
  // widget, deletes it. Pointers from actionUnder last no longer than that.
  g_object_set_data_full(G_OBJECT(control.gobj()), key, new BackAction(std::move(action)),
                         [](gpointer data) { delete static_cast<BackAction*>(data); });
}
}  // namespace

void setBackAction(Gtk::Widget& control, std::function<void()> action) {
  storeAction(control, kBackActionKey, std::move(action));
}

void setDefaultAction(Gtk::Widget& control, std::function<void()> action) {
  storeAction(control, kDefaultActionKey, std::move(action));
}

std::function<void()>* defaultActionUnder(Gtk::Widget& root) { return actionUnder(root, kDefaultActionKey); }

PageRoute namedPageRoute(std::function<Gtk::Widget*()> builder, const std::string& name, PageTransition transition) {
  PageRoute route;
  route.settings.name = name;
  route.builder = [builder = std::move(builder)](const RouteSettings&) { return builder(); };
  route.transition = transition;
  return route;
}

Gtk::Widget* NavigatorKey::currentContext() const {
  if (!navigator_) return nullptr;
  if (auto* page = navigator_->currentPage()) return page;
  return navigator_;
}

Navigator::Navigator() {
  // The stack asks for room for its largest page in both directions, so switching the visible page
  // alone does not change its size.
  stack_.set_hhomogeneous(true);
  stack_.set_vhomogeneous(true);
  stack_.set_interpolate_size(false);
  pack_start(stack_, true, true);
  stack_.show();
  // The property changes at the start of a transition as well as at its end; only the end may
  // destroy the pages that were leaving.
  stack_.property_transition_running().signal_changed().connect([this] {
    if (!stack_.get_transition_running()) destroyRetired();
  });
}

Navigator::~Navigator() {
  setKey(nullptr);
  // Whoever still waits on a route learns, in a later loop turn (never from
  // inside this destructor), that it ended without a result.
  std::vector<Completer<std::any>> waiting;
  for (auto& e : entries_) waiting.push_back(e.result);
  for (auto& [c, r] : finishing_) waiting.push_back(c);
  entries_.clear();
  if (!waiting.empty())
    post([waiting]() mutable {
      // The posted function holds its own copies of the completers and nothing of the navigator,
      // which is gone by the time it runs.
      for (auto& c : waiting) c.complete(std::any());
    });
}

void Navigator::addRoute(const std::string& name, RouteBuilder builder) { routes_[name] = std::move(builder); }
void Navigator::setRoutes(std::map<std::string, RouteBuilder> routes) { routes_ = std::move(routes); }

void Navigator::setKey(NavigatorKey* key) {
  // Another navigator may have taken the key since; its handle must not be cleared when this one
  // lets go.
  if (key_ && key_->navigator_ == this) key_->navigator_ = nullptr;
  key_ = key;
  if (key_) key_->navigator_ = this;
}

Navigator* Navigator::maybeOf(Gtk::Widget& context) {
  for (Gtk::Widget* w = &context; w; w = w->get_parent()) {
    if (auto* nav = dynamic_cast<Navigator*>(w)) return nav;
    // A widget can also name a navigator that is not among the ancestors of `context`, through the
    // data stored under this key.
    if (auto* nav = static_cast<Navigator*>(g_object_get_data(G_OBJECT(w->gobj()), kOverlayNavigatorKey))) return nav;
  }
  return nullptr;
}

Navigator* Navigator::of(Gtk::Widget& context) {
  auto* nav = maybeOf(context);
  if (!nav) throw std::logic_error("no navigator above this widget");
  return nav;
}

PageRoute Navigator::routeFor(const std::string& name, std::any arguments, PageTransition transition) const {
  auto it = routes_.find(name);
  if (it == routes_.end()) throw std::invalid_argument("unknown route: " + name);
  PageRoute route;
  route.settings = RouteSettings{name, std::move(arguments)};
  route.builder = it->second;
  route.transition = transition;
  return route;
}

// The page is built before anything is added, so a builder that throws or gives no page leaves
// entries_ and stack_ untouched by this call. The returned reference points into a vector and
// holds only until entries_ changes again.
Navigator::Entry& Navigator::addEntry(PageRoute route) {
  Entry entry;
  entry.settings = std::move(route.settings);
  entry.transition = route.transition;
  entry.page = route.builder ? route.builder(entry.settings) : nullptr;
  if (!entry.page) throw std::invalid_argument("route builder gave no page: " + entry.settings.name);
  // The counter makes the child name unique even when the same route is on the stack twice or an
  // earlier page of it is still fading out.
  entry.childName = "route-" + std::to_string(nextChild_++);
  stack_.add(*entry.page, entry.childName);
  // Gtk::Stack switches only to a child that is visible, so this must come before showEntry.
  entry.page->show_all();
  entries_.push_back(std::move(entry));
  return entries_.back();
}

void Navigator::showEntry(Entry& entry, Gtk::StackTransitionType type, std::optional<unsigned> durationMs) {
  // A transition duration of 0 also overrides a given one: with 400 asked for, a setting of 250
  // gives 400 and a setting of 0 gives 0.
  const unsigned ms = transitionMs_ > 0 ? durationMs.value_or(transitionMs_) : 0;
  const bool animate = ms > 0 && get_mapped();
  stack_.set_transition_duration(animate ? ms : 0);
  stack_.set_visible_child(entry.childName, animate ? type : Gtk::STACK_TRANSITION_TYPE_NONE);
  // Without a transition the signal connected in the constructor has no end to report, so retired
  // pages are destroyed here.
  if (!stack_.get_transition_running()) destroyRetired();
}

static Gtk::StackTransitionType enterType(PageTransition t) {
  switch (t) {
    case PageTransition::kStandard: return Gtk::STACK_TRANSITION_TYPE_SLIDE_LEFT;
    case PageTransition::kFade: return Gtk::STACK_TRANSITION_TYPE_CROSSFADE;
    case PageTransition::kNone: return Gtk::STACK_TRANSITION_TYPE_NONE;
  }
  return Gtk::STACK_TRANSITION_TYPE_NONE;
}

// Mirrors enterType: a kStandard page that slid in to the left slides out to the right.
static Gtk::StackTransitionType exitType(PageTransition t) {
  switch (t) {
    case PageTransition::kStandard: return Gtk::STACK_TRANSITION_TYPE_SLIDE_RIGHT;
    case PageTransition::kFade: return Gtk::STACK_TRANSITION_TYPE_CROSSFADE;
    case PageTransition::kNone: return Gtk::STACK_TRANSITION_TYPE_NONE;
  }
  return Gtk::STACK_TRANSITION_TYPE_NONE;
}

// Takes the completer by value, so the coroutine keeps its own copy after the route's entry is
// gone.
Task<std::any> Navigator::waitFor(Completer<std::any> result) { co_return co_await result.wait(); }

Task<std::any> Navigator::pushNamed(const std::string& name, std::any arguments, PageTransition transition) {
  return push(routeFor(name, std::move(arguments), transition));
}

Task<std::any> Navigator::push(PageRoute route) {
  const auto transition = route.transition;
  Entry& entry = addEntry(std::move(route));
  // Copied now because listeners and waiters run by finish may change the stack and leave `entry`
  // dangling.
  auto result = entry.result;
  showEntry(entry, entries_.size() == 1 ? Gtk::STACK_TRANSITION_TYPE_NONE : enterType(transition));
  finish();
  // Building and first drawing a page (styles, layouts, pictures at their
  // drawn size) frees much of what it allocated; hand those pages back.
  releaseFreeMemorySoon();
  return waitFor(result);
}

Task<std::any> Navigator::pushReplacementNamed(const std::string& name, std::any result, std::any arguments) {
  return pushReplacement(routeFor(name, std::move(arguments), PageTransition::kStandard), std::move(result));
}

Task<std::any> Navigator::pushReplacement(PageRoute route, std::any result) {
  std::optional<Entry> old;
  if (!entries_.empty()) {
    old = std::move(entries_.back());
    entries_.pop_back();
  }
  const auto transition = route.transition;
  Entry& entry = addEntry(std::move(route));
  auto waiting = entry.result;
  // Retired before showEntry, which destroys the old page at once when nothing is animated.
  if (old) retire(std::move(*old), std::move(result));
  showEntry(entry, enterType(transition));
  finish();
  return waitFor(waiting);
}

void Navigator::replaceStack(std::vector<PageRoute> routes, std::optional<unsigned> fadeMs) {
  // The old entries are set aside but their pages stay in stack_, which gives the fade a page to
  // start from. With no new routes there is nothing to show, and the old pages are destroyed
  // directly.
  auto old = std::move(entries_);
  entries_.clear();
  for (auto& r : routes) addEntry(std::move(r));
  for (auto& e : old) retire(std::move(e), std::any());
  if (!entries_.empty()) showEntry(entries_.back(), Gtk::STACK_TRANSITION_TYPE_CROSSFADE, fadeMs);
  else destroyRetired();
  replacements_.notifyListeners();
  finish();
}

void Navigator::replaceStackNamed(const std::vector<std::string>& names) {
  std::vector<PageRoute> routes;
  // Every name is looked up before the stack is touched, so an unknown one throws with the current
  // pages still in place.
  for (const auto& n : names) routes.push_back(routeFor(n, {}, PageTransition::kFade));
  replaceStack(std::move(routes));
}

bool Navigator::pop(std::any result) {
  if (entries_.size() <= 1) return false;
  Entry top = std::move(entries_.back());
  entries_.pop_back();
  // A page leaves by the transition it came with, read here because `top` is moved away next.
  const auto transition = top.transition;
  retire(std::move(top), std::move(result));
  showEntry(entries_.back(), exitType(transition));
  finish();
  return true;
}

bool Navigator::goBack() {
  if (entries_.empty()) return false;
  if (BackAction* action = backActionUnder(*entries_.back().page)) {
    BackAction run = *action;  // the action may destroy the page that holds it
    run();
    return true;
  }
  return pop();
}

void Navigator::popUntilFirst() {
  if (entries_.size() <= 1) return;
  // Only the top page is seen leaving, so its transition is used. The pages are retired together
  // and finish runs once, so listeners are notified once however many routes go.
  const auto transition = entries_.back().transition;
  while (entries_.size() > 1) {
    Entry top = std::move(entries_.back());
    entries_.pop_back();
    retire(std::move(top), std::any());
  }
  showEntry(entries_.back(), exitType(transition));
  finish();
}

// Unlike popUntilFirst, this runs a full pop per route, with its own notification and waiters.
// When no route has the name, the first one remains.
void Navigator::popUntilNamed(const std::string& name) {
  while (entries_.size() > 1 && entries_.back().settings.name != name) pop();
}

// Only queues: the page waits for destroyRetired and the completer for finish.
void Navigator::retire(Entry entry, std::any result) {
  retired_.push_back(entry.page);
  finishing_.emplace_back(entry.result, std::move(result));
}

void Navigator::finish() {
  changes_.notifyListeners();
  // Waiters run last: they may push or pop again on a consistent stack.
  auto finishing = std::move(finishing_);
  // The list is emptied before any waiter runs, so a waiter that pushes or pops, and so enters
  // finish again, does not complete the same routes twice.
  finishing_.clear();
  for (auto& [completer, result] : finishing) completer.complete(std::move(result));
}

void Navigator::destroyRetired() {
  // Taken into a local first, so a nested call made while a page is being destroyed does not find
  // the same pages again.
  auto pages = std::move(retired_);
  retired_.clear();
  for (auto* page : pages) gtk_widget_destroy(page->gobj());
  // What a page held (its pictures, rows and models) goes back to the system.
  if (!pages.empty()) releaseFreeMemorySoon();
}

bool Navigator::isCurrent(const std::string& name) const {
  return !entries_.empty() && entries_.back().settings.name == name;
}

std::string Navigator::currentRouteName() const { return entries_.empty() ? std::string() : entries_.back().settings.name; }

bool Navigator::holds(const Gtk::Widget& widget) const {
  for (const auto& entry : entries_)
    if (entry.page == &widget || widget.is_ancestor(*entry.page)) return true;
  return false;
}

Gtk::Widget* Navigator::currentPage() const { return entries_.empty() ? nullptr : entries_.back().page; }

// Runs from the bottom of the stack to the current route.
std::vector<std::string> Navigator::routeNames() const {
  std::vector<std::string> names;
  for (const auto& e : entries_) names.push_back(e.settings.name);
  return names;
}

}  // namespace nelvo::platform
