#pragma once
// The one lifetime idiom of objects that hand callbacks or coroutines to
// something that may outlive them (timers, signals, notifiers, the loop):
// the object owns an AliveScope (or, for a plain widget, uses its
// aliveTokenOf); callbacks are wrapped in guard(token, fn), which drops the
// call once the owner is gone; coroutines take the token as a parameter and
// check it after every co_await. A callback held only by a handle the object
// owns (a member Timer, TickCallback, ListenerHandle, Subscription, or a
// signal of a member widget) goes with the object and may capture `this`
// as it is.
//
//   timer_ = Timer::oneShot(d, guard(alive_.token(), [this] { expire(); }));
//
//   static Task<void> load(Gtk::Label* label, AliveToken alive) {
//     auto text = co_await fetch();
//     if (alive.expired()) co_return;
//     label->set_text(text);
//   }
//   spawn(load(label, aliveTokenOf(*label)));
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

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
// Copying or moving an owner never hands its token to the copy: every
// object has a scope of its own.
class AliveScope {
 public:
  AliveScope() : alive_(std::make_shared<char>(0)) {}
  AliveScope(const AliveScope&) : AliveScope() {}
  AliveScope& operator=(const AliveScope&) { return *this; }
  ~AliveScope() = default;
  AliveToken token() const { return alive_; }
  // Expires every token handed out so far; the owner declares itself gone
  // (a destructor calls it first, before members that callbacks use go).
  void reset() { alive_.reset(); }
  bool alive() const { return static_cast<bool>(alive_); }

 private:
  std::shared_ptr<char> alive_;
};

namespace detail {
template <typename Fn, typename R, typename... Args>
auto guardTyped(AliveToken token, Fn fn) {
  // Typed parameters, so signal libraries that read the call signature
  // (sigc++) see the wrapped function's own.
  return [token = std::move(token), fn = std::move(fn)](Args... args) mutable -> R {
    if (token.expired()) {
      if constexpr (std::is_void_v<R>) return;
      else return R{};
    }
    return fn(std::forward<Args>(args)...);
  };
}
template <typename T>
struct CallSignature;
template <typename C, typename R, typename... Args>
struct CallSignature<R (C::*)(Args...) const> {
  template <typename Fn>
  static auto wrap(AliveToken token, Fn fn) {
    return guardTyped<Fn, R, Args...>(std::move(token), std::move(fn));
  }
};
template <typename C, typename R, typename... Args>
struct CallSignature<R (C::*)(Args...)> : CallSignature<R (C::*)(Args...) const> {};
template <typename C, typename R, typename... Args>
struct CallSignature<R (C::*)(Args...) noexcept> : CallSignature<R (C::*)(Args...) const> {};
template <typename C, typename R, typename... Args>
struct CallSignature<R (C::*)(Args...) const noexcept> : CallSignature<R (C::*)(Args...) const> {};
}  // namespace detail

// `fn`, called only while `token` has not expired. A call after that does
// nothing and returns a value-initialised result (false for a bool signal
// handler, which lets the event go on and ends a tick callback).
template <typename Fn>
auto guard(AliveToken token, Fn fn) {
  if constexpr (requires { &Fn::operator(); }) {
    return detail::CallSignature<decltype(&Fn::operator())>::wrap(std::move(token), std::move(fn));
  } else {
    return [token = std::move(token), fn = std::move(fn)](auto&&... args) mutable {
      using Result = std::invoke_result_t<Fn&, decltype(args)...>;
      if (token.expired()) {
        if constexpr (std::is_void_v<Result>) return;
        else return Result{};
      }
      return fn(std::forward<decltype(args)>(args)...);
    };
  }
}

}  // namespace nelvo::platform
