#include "platform/ui/change_notifier.h"

#include <gtkmm/widget.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/ui/alive_token.h"
#include "platform/ui/notifier_builder.h"

namespace nelvo::platform {

ChangeNotifier::ChangeNotifier() : state_(std::make_shared<State>()) {}

ChangeNotifier::~ChangeNotifier() {
  state_->alive = false;
  state_->listeners.clear();
}

ListenerHandle ChangeNotifier::addListener(std::function<void()> listener) {
  const auto id = state_->next++;
  state_->listeners.emplace(id, std::make_shared<std::function<void()>>(std::move(listener)));
  std::weak_ptr<State> weak = state_;
  return ListenerHandle([weak, id] {
    if (auto s = weak.lock()) s->listeners.erase(id);
  });
}

bool ChangeNotifier::hasListeners() const { return !state_->listeners.empty(); }

void ChangeNotifier::notifyListeners() {
  auto keep = state_;  // a listener may destroy this notifier
  std::vector<std::pair<std::uint64_t, std::weak_ptr<std::function<void()>>>> snapshot;
  snapshot.reserve(keep->listeners.size());
  for (auto& [id, fn] : keep->listeners) snapshot.emplace_back(id, fn);
  for (auto& [id, weakFn] : snapshot) {
    if (!keep->alive) return;
    // Skip listeners removed by an earlier listener of this round.
    auto it = keep->listeners.find(id);
    if (it == keep->listeners.end()) continue;
    auto fn = it->second;
    (*fn)();
  }
}

void listenWhileAlive(Gtk::Widget& widget, ChangeNotifier& notifier, std::function<void()> onChange) {
  // The handle lives in the widget's data and is released when the widget is
  // destroyed; the listener itself never outlives the widget.
  auto* handle = new ListenerHandle(notifier.addListener(std::move(onChange)));
  char name[64];
  std::snprintf(name, sizeof name, "nelvo-listener-%p", static_cast<void*>(handle));
  g_object_set_data_full(G_OBJECT(widget.gobj()), name, handle,
                         [](gpointer p) { delete static_cast<ListenerHandle*>(p); });
  // A destroyed (but not yet finalised) widget stops listening at once.
  onWidgetDestroyed(widget, [w = widget.gobj(), n = std::string(name)] {
    g_object_set_data(G_OBJECT(w), n.c_str(), nullptr);
  });
}

NotifierBuilder* makeNotifierBuilder(ChangeNotifier& notifier, std::function<Gtk::Widget*()> builder) {
  return Gtk::manage(new NotifierBuilder(notifier, std::move(builder)));
}

NotifierBuilder::NotifierBuilder(ChangeNotifier& notifier, std::function<Gtk::Widget*()> builder)
    : builder_(std::move(builder)) {
  listener_ = notifier.addListener([this] { rebuild(); });
  rebuild();
}

NotifierBuilder::NotifierBuilder(ChangeNotifier& notifier, std::function<Gtk::Widget*()> builder,
                                 std::function<bool()> changed)
    : builder_(std::move(builder)) {
  listener_ = notifier.addListener([this, changed] {
    if (changed()) rebuild();
  });
  changed();
  rebuild();
}

void NotifierBuilder::rebuild() {
  // Destroying the managed child removes it and frees it together with its wrapper.
  if (auto* old = std::exchange(child_, nullptr)) gtk_widget_destroy(old->gobj());
  ++builds_;
  if (Gtk::Widget* fresh = builder_ ? builder_() : nullptr) {
    child_ = fresh;
    pack_start(*fresh, true, true);
    fresh->show_all();
  }
}

}  // namespace nelvo::platform
