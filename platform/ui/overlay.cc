/*
 * Stacks dialogs, bottom sheets, snack bars and a blocking gate over a navigator, and offers the
 * window's Escape, Alt+Left and Enter to the layer that should answer them. Opening a modal builds
 * its widgets and appends its route to modals_, whose last entry is the top one; a barrier tap,
 * Escape, ModalRoute::close and a replaced page stack all end in closeModal, which takes the route
 * off the list, starts the exit transition and completes the result. Snack bars wait in a queue
 * for one shared slot. Callbacks that could outlive the overlay are guarded by alive_, which the
 * destructor resets first.
 */
#include "platform/ui/overlay.h"

#include <gdk/gdkkeysyms.h>
#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/revealer.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <stdexcept>

#include "platform/ui/css.h"
#include "platform/ui/draw_through.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/navigator.h"

namespace nelvo::platform {

extern const char* const kOverlayNavigatorKey;

namespace {
// Space kept between a dialog and the window edges.
constexpr int kDialogInset = 24;
// Marks a modal's layer widget with a raw pointer to its route, for closeModalOf to find.
// closeModal clears it, because the layer stays through the exit transition and may outlive the
// route.
const char* kModalKey = "nelvo-modal-route";

// Destroys a widget in a later loop turn (never from inside its own signal).
void destroyLater(Gtk::Widget* widget) {
  // The widget may be destroyed by something else before the idle call runs; the weak reference
  // then yields null and only the reference itself is freed. Otherwise g_weak_ref_get returns a
  // strong reference, which is given back after the destroy.
  GWeakRef* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, widget->gobj());
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* r = static_cast<GWeakRef*>(data);
        if (auto* w = static_cast<GtkWidget*>(g_weak_ref_get(r))) {
          gtk_widget_destroy(w);
          g_object_unref(w);
        }
        g_weak_ref_clear(r);
        g_free(r);
        return G_SOURCE_REMOVE;
      },
      ref);
}

// Calls `done` once `revealer` has finished hiding (at once when it is hidden).
void afterHidden(Gtk::Revealer* revealer, std::function<void()> done) {
  // Callers set reveal_child to false first. With a transition duration of 0, or a revealer that
  // is not mapped, GTK jumps straight to hidden and sends no later change to wait for, so `done`
  // has to run here.
  if (!revealer->get_child_revealed()) {
    done();
    return;
  }
  auto connection = std::make_shared<sigc::connection>();
  *connection = revealer->property_child_revealed().signal_changed().connect([revealer, done, connection] {
    if (!connection->connected() || revealer->get_child_revealed()) return;
    auto fn = done;  // copies first: disconnecting may free this slot
    auto keep = connection;
    keep->disconnect();
    fn();
  });
}
}  // namespace

void ModalRoute::close(std::any result) {
  if (!open_) return;
  // Called through a copy because closeModal clears onClose_ while the call is still running,
  // which would destroy the function being executed. Without a handler the route completes its own
  // result below.
  if (onClose_) {
    auto onClose = onClose_;  // the overlay takes it down and completes the result
    onClose(*this, std::move(result));
    return;
  }
  open_ = false;
  completer_.complete(std::move(result));
}

Task<std::any> ModalRoute::result() const {
  // The wait runs on a copy of the completer held in the coroutine, so once it has started it no
  // longer needs this route to exist.
  Completer<std::any> c = completer_;
  co_return co_await c.wait();
}

Gtk::Widget* ModalRoute::barrier() const { return barrier_; }

Task<SnackBarClosedReason> SnackBar::closed() const {
  Completer<SnackBarClosedReason> c = closed_;
  co_return co_await c.wait();
}

Overlay::Overlay(Navigator* navigator) : navigator_(navigator) {
  // The navigator is the base layer; modals stack above it, a snack bar above
  // the modals (a sheet's own error notice must be seen and reachable), and
  // the gate above everything.
  auto* base = Gtk::manage(new BareOverlay());
  add(*base);
  base->show();
  if (navigator_) {
    base->add(*navigator_);
    navigator_->show();
    g_object_set_data(G_OBJECT(gobj()), kOverlayNavigatorKey, navigator_);
    // When the navigator replaces its whole stack, the pages the modals were opened over are gone,
    // so the modals are closed with empty results.
    stackReplaced_ =
        navigator_->stackReplacements().addListener(guard(alive_.token(), [this] { closeAllModals(); }));
  }
  snackSlot_ = Gtk::manage(new Gtk::Revealer());
  snackSlot_->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
  snackSlot_->set_valign(Gtk::ALIGN_END);
  snackSlot_->set_halign(Gtk::ALIGN_FILL);
  // Keeps a show_all on an ancestor from showing the empty slot; showNextSnackBar shows it
  // explicitly once it holds a bar.
  snackSlot_->set_no_show_all(true);
  add_overlay(*snackSlot_);
  // The overlay has no window yet while it is being constructed. The key and focus handlers are
  // attached when it is placed in one, and moved when it changes windows.
  signal_hierarchy_changed().connect([this](Gtk::Widget*) { followToplevel(); });
}

void Overlay::followToplevel() {
  // The old connections go first, so a move within the same window does not leave each key handled
  // twice.
  keyPress_.disconnect();
  setFocus_.disconnect();
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (!window) return;
  followFocusSource(*window);
  setFocus_ = window->signal_set_focus().connect([this](Gtk::Widget*) { focusByKey_ = focusMovedByKeyboard(); });
  // Before the window hands the key to the focused widget: the way back
  // works from a text field as from anywhere else.
  keyPress_ = window->signal_key_press_event().connect([this](GdkEventKey* event) { return onKeyPress(event); },
                                                       false);
}

bool Overlay::onKeyPress(GdkEventKey* event) {
  // The mask drops lock states, so Escape still counts as plain with Caps Lock or Num Lock on,
  // while Shift+Escape or Ctrl+Alt+Left match none of the cases below.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (event->keyval == GDK_KEY_Escape && modifiers == 0) return escape();
  if ((event->keyval == GDK_KEY_Left || event->keyval == GDK_KEY_KP_Left) && modifiers == GDK_MOD1_MASK)
    return back();
  const bool enterKey =
      event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter;
  if (enterKey && modifiers == 0) return enter();
  return false;
}

bool Overlay::enter() {
  if (gate_) return false;
  Gtk::Widget* scope = nullptr;
  // An open modal is the only place searched, even when it has no default action: Enter must not
  // trigger a button on the page it covers.
  if (auto top = topModal()) scope = top->content();
  else if (navigator_) scope = navigator_->currentPage();
  if (!scope) return false;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window ? window->get_focus() : nullptr;
  // Only a focus inside the scope can keep Enter for itself. One left on the page under a dialog
  // is ignored, so the dialog's main action still runs.
  if (focus && focus->get_mapped() && focus->is_ancestor(*scope)) {
    GtkWidget* f = focus->gobj();
    if (GTK_IS_EDITABLE(f) || GTK_IS_TEXT_VIEW(f) || focusByKey_) return false;
  }
  auto* action = defaultActionUnder(*scope);
  if (!action) return false;
  auto run = *action;  // the action may destroy the control that holds it
  run();
  return true;
}

bool Overlay::escape() {
  if (gate_) return false;
  if (auto top = topModal()) {
    // What a tap on its barrier does; a modal that must be answered keeps
    // the key from the page under it.
    if (top->dismissible_) closeModal(*top, std::any());
    return true;
  }
  return navigator_ && navigator_->goBack();
}

bool Overlay::back() {
  if (gate_ || !modals_.empty()) return false;
  return navigator_ && navigator_->goBack();
}

Overlay::~Overlay() {
  keyPress_.disconnect();
  setFocus_.disconnect();
  // Reset before the members are taken apart, so that guarded handlers firing during the teardown
  // do nothing instead of reaching into a half-destroyed overlay.
  alive_.reset();
  // Waiters learn in a later loop turn (never from inside this destructor).
  auto modals = std::move(modals_);
  modals_.clear();
  std::vector<std::shared_ptr<SnackBar>> snacks(snackQueue_.begin(), snackQueue_.end());
  if (currentSnack_) {
    currentSnack_->timer_.cancel();
    snacks.push_back(currentSnack_);
  }
  for (auto& m : modals) {
    m->onClose_ = nullptr;
    m->open_ = false;
  }
  if (modals.empty() && snacks.empty()) return;
  // The lambda holds the routes and snack bars by shared pointer and does not use this, so they
  // live until their waiters have been told, after the overlay is gone.
  post([modals, snacks] {
    for (auto& m : modals) m->completer_.complete(std::any());
    for (auto& s : snacks) s->closed_.complete(SnackBarClosedReason::kRemoved);
  });
}

Overlay* Overlay::maybeOf(Gtk::Widget& context) {
  for (Gtk::Widget* w = &context; w; w = w->get_parent())
    if (auto* o = dynamic_cast<Overlay*>(w)) return o;
  return nullptr;
}

Overlay* Overlay::of(Gtk::Widget& context) {
  auto* o = maybeOf(context);
  if (!o) throw std::logic_error("no overlay above this widget");
  return o;
}

// Takes the completer by value so that the coroutine owns its copy: showDialog and showBottomSheet
// drop their pointer to the route as soon as they return.
Task<std::any> Overlay::waitModal(Completer<std::any> result) { co_return co_await result.wait(); }

std::shared_ptr<ModalRoute> Overlay::openDialog(Gtk::Widget* content, ModalOptions options) {
  return openModal(ModalKind::kDialog, content, options);
}

Task<std::any> Overlay::showDialog(Gtk::Widget* content) { return showDialog(content, ModalOptions{}); }

Task<std::any> Overlay::showDialog(Gtk::Widget* content, const ModalOptions& options) {
  // Not a coroutine itself, so the dialog is on screen when this returns, whether or not the
  // caller has begun to await the task.
  return waitModal(openDialog(content, options)->completer_);
}

std::shared_ptr<ModalRoute> Overlay::openBottomSheet(Gtk::Widget* content, ModalOptions options) {
  return openModal(ModalKind::kBottomSheet, content, options);
}

Task<std::any> Overlay::showBottomSheet(Gtk::Widget* content) { return showBottomSheet(content, ModalOptions{}); }

Task<std::any> Overlay::showBottomSheet(Gtk::Widget* content, const ModalOptions& options) {
  return waitModal(openBottomSheet(content, options)->completer_);
}

std::shared_ptr<ModalRoute> Overlay::openModal(ModalKind kind, Gtk::Widget* content, const ModalOptions& options) {
  if (!content) throw std::invalid_argument("modal without content");
  auto modal = std::make_shared<ModalRoute>();
  modal->kind_ = kind;
  modal->name_ = options.name;
  modal->dismissible_ = options.dismissible;
  modal->content_ = content;

  auto* layer = Gtk::manage(new Gtk::Overlay());
  modal->layer_ = layer;
  g_object_set_data(G_OBJECT(layer->gobj()), kModalKey, modal.get());

  auto* barrierReveal = Gtk::manage(new Gtk::Revealer());
  barrierReveal->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
  barrierReveal->set_transition_duration(transitionMs_);
  auto* barrier = Gtk::manage(new Gtk::EventBox());
  barrier->set_visible_window(true);
  barrier->get_style_context()->add_class("nelvo-modal-barrier");
  setWidgetCss(*barrier, "background-color: " + options.barrierColor.withOpacity(options.barrierOpacity).css() +
                             "; background-image: none;");
  barrierReveal->add(*barrier);
  modal->barrier_ = barrier;
  modal->barrierReveal_ = barrierReveal;
  layer->add(*barrierReveal);

  auto* contentReveal = Gtk::manage(new Gtk::Revealer());
  contentReveal->set_transition_duration(transitionMs_);
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL));
  if (kind == ModalKind::kDialog) {
    contentReveal->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_CROSSFADE);
    contentReveal->set_halign(Gtk::ALIGN_CENTER);
    contentReveal->set_valign(Gtk::ALIGN_CENTER);
    // The inset from the window edges lies inside the revealer, so the
    // dialog's shadow is drawn there instead of being cut at its edge.
    box->set_margin_start(kDialogInset);
    box->set_margin_end(kDialogInset);
    box->set_margin_top(kDialogInset);
    box->set_margin_bottom(kDialogInset);
    box->get_style_context()->add_class("nelvo-dialog");
  } else {
    contentReveal->set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_UP);
    contentReveal->set_halign(Gtk::ALIGN_FILL);
    contentReveal->set_valign(Gtk::ALIGN_END);
    box->get_style_context()->add_class("nelvo-bottom-sheet");
  }
  for (const auto& cls : options.styleClasses) box->get_style_context()->add_class(cls);
  box->pack_start(*content, true, true);
  contentReveal->add(*box);
  modal->contentReveal_ = contentReveal;
  layer->add_overlay(*contentReveal);
  // The content is never wider than the window, and its height is the one
  // for the width it gets (text that wraps gets the lines it needs). GTK's
  // own placement measures the height at the natural width and cuts the rest.
  layer->signal_get_child_position().connect(
      [layer, contentReveal, kind](Gtk::Widget* child, Gdk::Rectangle& where) {
        if (child != contentReveal) return false;
        const int availableWidth = layer->get_allocated_width();
        const int availableHeight = layer->get_allocated_height();
        int minWidth = 0, naturalWidth = 0;
        child->get_preferred_width(minWidth, naturalWidth);
        // In a window 800 wide, a dialog with a natural width of 600 gets 600 and starts at x =
        // 100; one with a natural width of 1000 and a minimum of 300 gets 800 and starts at 0. The
        // minimum wins even over the window's size. A sheet takes the full width and sits at the
        // bottom: 250 high in a window of 600, it starts at y = 350. A dialog's sizes include its
        // inset.
        const int width = kind == ModalKind::kDialog ? std::max(minWidth, std::min(naturalWidth, availableWidth))
                                                     : std::max(minWidth, availableWidth);
        int minHeight = 0, naturalHeight = 0;
        child->get_preferred_height_for_width(width, minHeight, naturalHeight);
        const int height = std::max(minHeight, std::min(naturalHeight, availableHeight));
        where.set_width(width);
        where.set_height(height);
        where.set_x((availableWidth - width) / 2);
        where.set_y(kind == ModalKind::kDialog ? (availableHeight - height) / 2 : availableHeight - height);
        return true;
      },
      false);

  // The handlers hold the route weakly, since the widgets they hang on stay through the exit
  // transition and should not keep a closed route alive for that time.
  std::weak_ptr<ModalRoute> weakModal = modal;
  // A press on the dialog's inset (beside the dialog, above the barrier)
  // counts as a press on the barrier.
  contentReveal->add_events(Gdk::BUTTON_PRESS_MASK);
  contentReveal->signal_button_press_event().connect(
      guard(alive_.token(),
            [this, weakModal, box](GdkEventButton* event) {
              auto m = weakModal.lock();
              if (!m || !m->open_) return true;
              int x = 0, y = 0;
              // The revealer includes the inset and the box does not, so the press is converted to
              // the box's coordinates. With the box starting at (24, 24), a press at (10, 40)
              // becomes (-14, 16): x is negative, so it lies beside the dialog and counts as a
              // barrier press.
              if (!m->contentReveal_->translate_coordinates(*box, static_cast<int>(event->x),
                                                              static_cast<int>(event->y), x, y))
                return false;
              const bool outside = x < 0 || y < 0 || x >= box->get_allocated_width() || y >= box->get_allocated_height();
              if (!outside) return false;
              if (m->dismissible_) closeModal(*m, std::any());
              return true;
            }),
      false);
  barrier->signal_button_press_event().connect(
      guard(alive_.token(),
            [this, weakModal](GdkEventButton*) {
              auto m = weakModal.lock();
              if (m && m->open_ && m->dismissible_) closeModal(*m, std::any());
              return true;  // a barrier never lets a press through to the page below
            }),
      false);
  modal->onClose_ = guard(alive_.token(), [this](ModalRoute& m, std::any result) { closeModal(m, std::move(result)); });

  add_overlay(*layer);
  layer->show_all();
  modals_.push_back(modal);
  raiseTopLayers();
  // Revealed only after the layer is shown, because a revealer animates only while it is mapped;
  // otherwise it jumps straight to its end state.
  barrierReveal->set_reveal_child(true);
  contentReveal->set_reveal_child(true);
  return modal;
}

void Overlay::closeModal(ModalRoute& modal, std::any result) {
  // The flag is cleared before anything else happens, so a second close, for instance from code
  // that the completed result wakes, returns here.
  if (!modal.open_) return;
  modal.open_ = false;
  modal.onClose_ = nullptr;
  // modals_ may hold the last reference to the route. This one keeps `modal` valid for the rest of
  // the function after the entry is erased.
  std::shared_ptr<ModalRoute> keep;
  auto it = std::find_if(modals_.begin(), modals_.end(), [&](const auto& m) { return m.get() == &modal; });
  if (it != modals_.end()) {
    keep = *it;
    modals_.erase(it);
  }
  auto* layer = modal.layer_;
  set_overlay_pass_through(*layer, true);
  g_object_set_data(G_OBJECT(layer->gobj()), kModalKey, nullptr);
  modal.barrierReveal_->set_reveal_child(false);
  modal.contentReveal_->set_reveal_child(false);
  afterHidden(modal.contentReveal_, [layer] { destroyLater(layer); });
  // Completed without waiting for the transition, and last, so whoever it wakes finds the modal
  // already off the list and can open another.
  modal.completer_.complete(std::move(result));
}

std::shared_ptr<ModalRoute> Overlay::modalNamed(const std::string& name) const {
  for (auto it = modals_.rbegin(); it != modals_.rend(); ++it)
    if ((*it)->name_ == name) return *it;
  return nullptr;
}

void Overlay::closeAllModals() {
  // The end of the list is read afresh on each pass, because completing a result may run code that
  // changes modals_; an iterator could be left dangling.
  while (!modals_.empty()) {
    auto top = modals_.back();
    closeModal(*top, std::any());
  }
}

bool Overlay::closeTopModal(std::any result) {
  if (modals_.empty()) return false;
  auto top = modals_.back();
  closeModal(*top, std::move(result));
  return true;
}

bool Overlay::closeModalOf(Gtk::Widget& inside, std::any result) {
  for (Gtk::Widget* w = &inside; w; w = w->get_parent()) {
    // Climbs from the widget to the nearest marked layer, so in nested cases the innermost modal
    // closes. Once a modal is closing its mark is gone, and a second click on its button no longer
    // finds it.
    if (auto* m = static_cast<ModalRoute*>(g_object_get_data(G_OBJECT(w->gobj()), kModalKey))) {
      if (auto* overlay = maybeOf(*w)) {
        overlay->closeModal(*m, std::move(result));
        return true;
      }
    }
  }
  return false;
}

std::shared_ptr<SnackBar> Overlay::showSnackBar(SnackBarOptions options) {
  auto snack = std::make_shared<SnackBar>();
  snack->options_ = std::move(options);
  snackQueue_.push_back(snack);
  if (!currentSnack_) showNextSnackBar();
  return snack;
}

void Overlay::showNextSnackBar() {
  if (currentSnack_ || snackQueue_.empty()) return;
  auto snack = snackQueue_.front();
  snackQueue_.pop_front();
  currentSnack_ = snack;
  const auto& o = snack->options_;

  auto* reveal = snackSlot_;
  reveal->set_transition_duration(transitionMs_);
  const int margin = o.floating ? 12 : 0;
  reveal->set_margin_start(margin);
  reveal->set_margin_end(margin);
  reveal->set_margin_bottom(margin);

  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto ctx = box->get_style_context();
  ctx->add_class("nelvo-snack-bar");
  ctx->add_class(o.floating ? "floating" : "fixed");
  switch (o.kind) {
    case SnackBarKind::kNeutral: break;
    case SnackBarKind::kSuccess: ctx->add_class("success"); break;
    case SnackBarKind::kWarning: ctx->add_class("warning"); break;
    case SnackBarKind::kError: ctx->add_class("error"); break;
  }
  if (o.background) setWidgetCss(*box, "background-color: " + o.background->css() + "; background-image: none;");
  if (o.content) {
    box->pack_start(*o.content, true, true);
  } else {
    auto* label = Gtk::manage(new Gtk::Label(o.message));
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    // The bar's height is asked for at the label's natural width: a natural
    // width within the window makes room for every line it wraps into.
    label->set_max_width_chars(34);
    label->set_xalign(0);
    box->pack_start(*label, true, true);
  }
  if (!o.actionLabel.empty()) {
    auto* action = Gtk::manage(new Gtk::Button(o.actionLabel));
    action->set_relief(Gtk::RELIEF_NONE);
    std::weak_ptr<SnackBar> weakSnack = snack;
    action->signal_clicked().connect(guard(alive_.token(), [this, alive = alive_.token(), weakSnack] {
      auto s = weakSnack.lock();
      // After the first click the bar is no longer current, so another click while it slides out
      // does not run the action again.
      if (!s || s != currentSnack_) return;
      if (s->options_.onAction) s->options_.onAction();
      // The action may have closed the overlay itself.
      if (!alive.expired() && s == currentSnack_) closeSnackBar(SnackBarClosedReason::kAction, true);
    }));
    box->pack_end(*action, false, false);
  }
  reveal->add(*box);
  snack->box_ = box;
  snack->reveal_ = reveal;
  box->show_all();
  reveal->show();
  reveal->set_reveal_child(true);
  snack->shown_ = true;

  std::weak_ptr<SnackBar> weakSnack = snack;
  // The time counts from when the bar is shown, not from when it was queued: with the default 4000
  // ms, a second bar gets its own full four seconds after the first has left.
  snack->timer_ = Timer::oneShot(o.duration, guard(alive_.token(), [this, weakSnack] {
    auto s = weakSnack.lock();
    if (s && s == currentSnack_) closeSnackBar(SnackBarClosedReason::kTimeout, true);
  }));
}

void Overlay::closeSnackBar(SnackBarClosedReason reason, bool animate) {
  // Taken out of currentSnack_ first, so a timer or click that comes late sees that its bar is no
  // longer current and leaves the next one alone.
  auto snack = std::exchange(currentSnack_, nullptr);
  if (!snack) return;
  snack->timer_.cancel();
  snack->shown_ = false;
  auto* reveal = snack->reveal_;
  auto* box = snack->box_;
  // The guard covers `box` as well: the box is destroyed together with the overlay, so the raw
  // pointer must not be used after that.
  std::function<void()> next = guard(alive_.token(), [this, box] {
    if (box->get_parent()) gtk_widget_destroy(GTK_WIDGET(box->gobj()));
    showNextSnackBar();
  });
  if (animate) {
    reveal->set_reveal_child(false);
    // The end of the transition is reported from inside the revealer's own signal, so destroying
    // its child and showing the next bar are put off to an idle call. That call takes one plain
    // pointer, hence the heap copy of `next`, which it deletes after use.
    afterHidden(reveal, [next] { g_idle_add([](gpointer p) -> gboolean {
      auto* fn = static_cast<std::function<void()>*>(p);
      (*fn)();
      delete fn;
      return G_SOURCE_REMOVE;
    }, new std::function<void()>(next)); });
  } else {
    reveal->set_reveal_child(false);
    // Without animation the box goes now, which frees the slot for the next waiting bar before
    // this one reports its reason.
    next();
  }
  snack->closed_.complete(reason);
}

void Overlay::hideCurrentSnackBar(SnackBarClosedReason reason) { closeSnackBar(reason, true); }
void Overlay::removeCurrentSnackBar() { closeSnackBar(SnackBarClosedReason::kRemoved, false); }

void Overlay::clearSnackBars() {
  // The queue is emptied before the current bar is removed, because that removal shows the next
  // waiting bar at once.
  auto waiting = std::move(snackQueue_);
  snackQueue_.clear();
  for (auto& snack : waiting) snack->closed_.complete(SnackBarClosedReason::kRemoved);
  removeCurrentSnackBar();
}

void Overlay::setGate(Gtk::Widget* gate) {
  if (gate_ == gate) return;
  if (gate_) {
    // The gate's parent is the event box made below. Destroying it destroys the old gate too, so a
    // gate widget cannot be set again after it has been replaced or cleared.
    auto* old = gate_->get_parent();
    gate_ = nullptr;
    if (old) gtk_widget_destroy(GTK_WIDGET(old->gobj()));
  }
  if (!gate) return;
  // The gate sits in an event box of its own that takes every press and key,
  // so nothing below it can be reached while it is up.
  auto* holder = Gtk::manage(new Gtk::EventBox());
  holder->set_visible_window(false);
  // The gate's own controls get a press first; only what they leave unhandled reaches the holder,
  // whose handler stops it there.
  holder->set_above_child(false);
  holder->get_style_context()->add_class("nelvo-gate");
  holder->add(*gate);
  holder->signal_button_press_event().connect([](GdkEventButton*) { return true; }, false);
  gate_ = gate;
  add_overlay(*holder);
  set_overlay_pass_through(*holder, false);
  holder->show_all();
}

void Overlay::raiseTopLayers() {
  // Position -1 moves a child to the top, so the order of these two calls matters: the snack bar
  // rises above the newest modal, then the gate above the snack bar.
  if (snackSlot_) reorder_overlay(*snackSlot_, -1);
  if (gate_ && gate_->get_parent()) reorder_overlay(*gate_->get_parent(), -1);
}

}  // namespace nelvo::platform
