#include "platform/ui/frame_callbacks.h"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/async/completer.h"

namespace nelvo::platform {

namespace {

// A callback waiting for its widget's next painted frame. It first waits for
// a tick of its widget (ticks come only while the widget is shown), then sits
// in its frame clock's queue until that frame's paint is done.
struct PostFrame {
  GWeakRef widget;
  std::function<void()> callback;
  std::function<void()> onDrop;  // runs when the callback never ran
  std::uint64_t order = 0;       // when it was added: callbacks run in this order
  bool ran = false;

  ~PostFrame() {
    g_weak_ref_clear(&widget);
    if (!ran && onDrop) onDrop();
  }
};

// The callbacks of one frame clock whose widgets ticked in the frame being
// drawn. GTK calls the tick callbacks of a frame newest first, so the queue
// keeps them in the order they were added and one after-paint handler runs
// them all.
struct PaintQueue {
  std::vector<std::unique_ptr<PostFrame>> ready;
};

constexpr const char* kPaintQueueKey = "nelvo-post-frame-queue";

std::uint64_t nextOrder() {
  static std::uint64_t order = 0;
  return ++order;
}

void drainAfterPaint(GdkFrameClock* clock, gpointer) {
  auto* queue = static_cast<PaintQueue*>(g_object_get_data(G_OBJECT(clock), kPaintQueueKey));
  if (!queue || queue->ready.empty()) return;
  // Callbacks added while these run tick in a later frame, so they are not
  // part of this round.
  std::vector<std::unique_ptr<PostFrame>> round = std::move(queue->ready);
  queue->ready.clear();
  for (auto& own : round) {
    GtkWidget* w = static_cast<GtkWidget*>(g_weak_ref_get(&own->widget));
    const bool alive = w && !gtk_widget_in_destruction(w);
    if (w) g_object_unref(w);
    if (!alive || !own->callback) {
      own.reset();  // dropped: its widget went before the paint
      continue;
    }
    own->ran = true;
    auto cb = std::move(own->callback);
    own.reset();
    cb();
  }
}

// The queue of `clock`, made with its after-paint handler on first use. It
// goes with the clock; callbacks still in it then are dropped.
PaintQueue& paintQueueOf(GdkFrameClock* clock) {
  if (auto* queue = static_cast<PaintQueue*>(g_object_get_data(G_OBJECT(clock), kPaintQueueKey))) return *queue;
  auto* queue = new PaintQueue();
  g_object_set_data_full(G_OBJECT(clock), kPaintQueueKey, queue,
                         [](gpointer p) { delete static_cast<PaintQueue*>(p); });
  g_signal_connect(clock, "after-paint", G_CALLBACK(drainAfterPaint), nullptr);
  return *queue;
}

gboolean onFirstTick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
  auto* pf = static_cast<PostFrame*>(data);
  auto moved = std::make_unique<PostFrame>();
  g_weak_ref_init(&moved->widget, nullptr);
  GObject* w = static_cast<GObject*>(g_weak_ref_get(&pf->widget));
  g_weak_ref_set(&moved->widget, w);
  if (w) g_object_unref(w);
  moved->callback = std::move(pf->callback);
  moved->onDrop = std::move(pf->onDrop);
  moved->order = pf->order;
  pf->onDrop = nullptr;
  pf->ran = true;
  auto& ready = paintQueueOf(clock).ready;
  auto at = std::upper_bound(ready.begin(), ready.end(), moved->order,
                             [](std::uint64_t order, const std::unique_ptr<PostFrame>& p) { return order < p->order; });
  ready.insert(at, std::move(moved));
  return G_SOURCE_REMOVE;
}

void addFrameRequest(Gtk::Widget& widget, std::function<void()> callback, std::function<void()> onDrop) {
  auto* pf = new PostFrame();
  g_weak_ref_init(&pf->widget, widget.gobj());
  pf->callback = std::move(callback);
  pf->onDrop = std::move(onDrop);
  pf->order = nextOrder();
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
