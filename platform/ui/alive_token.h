#pragma once
// Alive tokens for coroutines started by widgets: take a token before the
// first co_await and check it after every co_await; once the widget is
// destroyed the token has expired and the coroutine must not touch it.
//
//   static Task<void> load(Gtk::Label* label, AliveToken alive) {
//     auto text = co_await fetch();
//     if (alive.expired()) co_return;
//     label->set_text(text);
//   }
//   spawn(load(label, aliveTokenOf(*label)));
#include <functional>
#include <memory>

namespace Gtk {
class Widget;
}

namespace nelvo::platform {

using AliveToken = std::weak_ptr<void>;

// The token of `widget`: expires when the widget is destroyed (removed from
// the tree for good or its window closed), before its memory goes.
AliveToken aliveTokenOf(Gtk::Widget& widget);

// Calls `callback` once when `widget` is destroyed.
void onWidgetDestroyed(Gtk::Widget& widget, std::function<void()> callback);

// An owner of a token for objects that are not widgets (controllers, view
// models): the token expires when the scope is reset or destroyed.
class AliveScope {
 public:
  AliveScope() : alive_(std::make_shared<char>(0)) {}
  AliveToken token() const { return alive_; }
  void reset() { alive_.reset(); }
  bool alive() const { return static_cast<bool>(alive_); }

 private:
  std::shared_ptr<char> alive_;
};

}  // namespace nelvo::platform
