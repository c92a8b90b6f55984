#pragma once
// Change notification for the shared stores that screens watch.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace Gtk {
class Widget;
}

namespace nelvo::platform {

// RAII handle of one listener; removing (or destroying) it stops calls at once,
// also for a notification already going on.
class ListenerHandle {
 public:
  ListenerHandle() = default;
  explicit ListenerHandle(std::function<void()> remove) : remove_(std::move(remove)) {}
  ListenerHandle(ListenerHandle&& o) noexcept : remove_(std::exchange(o.remove_, nullptr)) {}
  ListenerHandle& operator=(ListenerHandle&& o) noexcept {
    if (this != &o) {
      reset();
      remove_ = std::exchange(o.remove_, nullptr);
    }
    return *this;
  }
  ListenerHandle(const ListenerHandle&) = delete;
  ListenerHandle& operator=(const ListenerHandle&) = delete;
  ~ListenerHandle() { reset(); }
  void reset() {
    if (remove_) std::exchange(remove_, nullptr)();
  }
  bool active() const { return static_cast<bool>(remove_); }

 private:
  std::function<void()> remove_;
};

class ChangeNotifier {
 public:
  ChangeNotifier();
  virtual ~ChangeNotifier();
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Calls `listener` after every notifyListeners until the handle goes away.
  [[nodiscard]] ListenerHandle addListener(std::function<void()> listener);
  bool hasListeners() const;
  // Calls every listener registered now, in the order they were added. A
  // listener may add or remove listeners, or destroy the notifier.
  virtual void notifyListeners();

 private:
  struct State {
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> listeners;
    std::uint64_t next = 1;
    bool alive = true;
  };
  std::shared_ptr<State> state_;
};

// Ties a listener to a widget: `onChange` runs after each notification while
// the widget exists; the registration ends with the widget (or the notifier).
void listenWhileAlive(Gtk::Widget& widget, ChangeNotifier& notifier, std::function<void()> onChange);

// A container whose one child is built by `builder` now and built again each
// time the notifier changes ("rebuild this part when that store changes").
// The old child is destroyed when the new one replaces it.
class NotifierBuilder;
NotifierBuilder* makeNotifierBuilder(ChangeNotifier& notifier, std::function<Gtk::Widget*()> builder);

}  // namespace nelvo::platform
