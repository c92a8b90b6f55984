#include "platform/ui/frame_callbacks.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <memory>
#include <utility>

#include "platform/async/completer.h"

namespace nelvo::platform {

namespace {

struct PostFrame {
  GWeakRef widget;
  std::function<void()> callback;
  std::function<void()> onDrop;  // runs when the callback never ran
  GdkFrameClock* clock = nullptr;
  gulong handler = 0;
  bool ran = false;
  bool painted = false;

  ~PostFrame() {
    g_weak_ref_clear(&widget);
    if (!ran && onDrop) onDrop();
  }
};

void afterPaint(GdkFrameClock* clock, gpointer data) {
  auto* pf = static_cast<PostFrame*>(data);
  pf->painted = true;
  g_signal_handler_disconnect(clock, pf->handler);  // runs runAfterPaint, which frees pf
}

// Closure notify of the after-paint handler: after the paint, or when the
// clock goes away without painting (then the callback is dropped).
void runAfterPaint(gpointer data, GClosure*) {
  std::unique_ptr<PostFrame> own(static_cast<PostFrame*>(data));
  GtkWidget* w = static_cast<GtkWidget*>(g_weak_ref_get(&own->widget));
  const bool alive = w && !gtk_widget_in_destruction(w);
  if (w) g_object_unref(w);
  if (own->painted && alive && own->callback) {
    own->ran = true;
    auto cb = std::move(own->callback);
    own.reset();
    cb();
  }
}

gboolean onFirstTick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* pf = static_cast<PostFrame*>(data);
  auto* moved = new PostFrame();
  g_weak_ref_init(&moved->widget, nullptr);
  GObject* w = static_cast<GObject*>(g_weak_ref_get(&pf->widget));
  g_weak_ref_set(&moved->widget, w);
  if (w) g_object_unref(w);
  moved->callback = std::move(pf->callback);
  moved->onDrop = std::move(pf->onDrop);
  moved->clock = clock;
  pf->onDrop = nullptr;
  pf->ran = true;
  // The closure notify (runAfterPaint) fires once the handler is disconnected
  // after the paint, and also when the clock goes away without painting.
  moved->handler = g_signal_connect_data(clock, "after-paint", G_CALLBACK(afterPaint), moved, runAfterPaint,
                                         static_cast<GConnectFlags>(0));
  return G_SOURCE_REMOVE;
}

void addFrameRequest(Gtk::Widget& widget, std::function<void()> callback, std::function<void()> onDrop) {
  auto* pf = new PostFrame();
  g_weak_ref_init(&pf->widget, widget.gobj());
  pf->callback = std::move(callback);
  pf->onDrop = std::move(onDrop);
  gtk_widget_add_tick_callback(widget.gobj(), onFirstTick, pf, [](gpointer p) { delete static_cast<PostFrame*>(p); });
}

}  // namespace

void addPostFrameCallback(Gtk::Widget& widget, std::function<void()> callback) {
  addFrameRequest(widget, std::move(callback), nullptr);
}

Task<void> endOfFrame(Gtk::Widget& widget) {
  Completer<void> done;
  addFrameRequest(widget, [done]() mutable { done.complete(); }, [done]() mutable { done.complete(); });
  co_await done.wait();
}

struct TickCallback::State {
  State() { ++liveTickStates(); }
  ~State() { --liveTickStates(); }
  static std::size_t& liveTickStates() {
    static std::size_t count = 0;
    return count;
  }
  GWeakRef widget;
  guint id = 0;
  std::function<bool(std::int64_t)> onTick;
  bool active = true;
  TickCallback* owner = nullptr;
};

namespace {
gboolean tickTrampoline(GtkWidget*, GdkFrameClock* clock, gpointer data);
void tickDestroy(gpointer data);
}  // namespace

TickCallback::TickCallback(Gtk::Widget& widget, std::function<bool(std::int64_t)> onTick) {
  state_ = new State();
  g_weak_ref_init(&state_->widget, widget.gobj());
  state_->onTick = std::move(onTick);
  state_->owner = this;
  // The state is shared by the handle and GTK; GTK's destroy notify drops
  // the link and frees the state when the handle is already gone.
  state_->id = gtk_widget_add_tick_callback(widget.gobj(), tickTrampoline, state_, tickDestroy);
}

TickCallback::TickCallback(TickCallback&& o) noexcept : state_(std::exchange(o.state_, nullptr)) {
  if (state_) state_->owner = this;
}

TickCallback& TickCallback::operator=(TickCallback&& o) noexcept {
  if (this != &o) {
    remove();
    state_ = std::exchange(o.state_, nullptr);
    if (state_) state_->owner = this;
  }
  return *this;
}

bool TickCallback::active() const { return state_ && state_->active; }

std::size_t TickCallback::liveStatesForTesting() { return State::liveTickStates(); }

void TickCallback::remove() {
  if (!state_) return;
  State* s = std::exchange(state_, nullptr);
  s->owner = nullptr;
  if (s->active) {
    GtkWidget* w = static_cast<GtkWidget*>(g_weak_ref_get(&s->widget));
    if (w) {
      s->active = false;
      gtk_widget_remove_tick_callback(w, s->id);  // calls tickDestroy, which frees s
      g_object_unref(w);
      return;
    }
    // The widget is being finalised (its weak references are already
    // cleared, as when a destroy handler drops this handle): GTK still holds
    // the state and hands it to tickDestroy, which frees it.
    s->onTick = nullptr;
    return;
  }
  g_weak_ref_clear(&s->widget);
  delete s;
}

namespace {
gboolean tickTrampoline(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* s = static_cast<TickCallback::State*>(data);
  if (!s->active || !s->onTick) return G_SOURCE_REMOVE;
  auto fn = s->onTick;  // the callback may remove its own handle
  return fn(gdk_frame_clock_get_frame_time(clock)) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void tickDestroy(gpointer data) {
  auto* s = static_cast<TickCallback::State*>(data);
  s->active = false;
  if (s->owner) return;  // the handle still points at the state and frees it later
  g_weak_ref_clear(&s->widget);
  delete s;
}
}  // namespace

}  // namespace nelvo::platform
