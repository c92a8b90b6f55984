/*
 * Moves rows on screen while a drag goes on and reports the result once at its end. A held press
 * in a listener finds the enclosing list and calls startDrag, pointer motion then calls dragTo,
 * and the release calls endDrag. The list keeps both the row's first index and its present one.
 */
#include "platform/ui/reorderable_list.h"

#include <vector>

namespace nelvo::platform {

ReorderableList::ReorderableList(std::function<void(int, int)> onReorder)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), onReorder_(std::move(onReorder)) {
  get_style_context()->add_class("nelvo-reorderable-list");
}

void ReorderableList::appendRow(Gtk::Widget* row) {
  pack_start(*row, false, false);
  row->show_all();
}

void ReorderableList::clearRows() {
  // The indices would name rows that are gone, so a drag in progress is dropped without a report.
  dragFrom_ = dragNow_ = -1;
  for (auto* child : get_children()) gtk_widget_destroy(child->gobj());
}

int ReorderableList::rowCount() const { return static_cast<int>(const_cast<ReorderableList*>(this)->get_children().size()); }

Gtk::Widget* ReorderableList::rowAt(int index) const {
  auto children = const_cast<ReorderableList*>(this)->get_children();
  if (index < 0 || index >= static_cast<int>(children.size())) return nullptr;
  return children[index];
}

ReorderableList* ReorderableList::of(Gtk::Widget& context) {
  // The search begins at the widget itself, so a list passed in finds itself.
  for (Gtk::Widget* w = &context; w; w = w->get_parent())
    if (auto* list = dynamic_cast<ReorderableList*>(w)) return list;
  return nullptr;
}

void ReorderableList::startDrag(int index) {
  if (index < 0 || index >= rowCount()) return;
  dragFrom_ = dragNow_ = index;
  if (auto* row = rowAt(index)) row->get_style_context()->add_class("dragging");
}

void ReorderableList::dragTo(double y) {
  if (!isDragging()) return;
  auto children = get_children();
  int target = static_cast<int>(children.size()) - 1;
  for (int i = 0; i < static_cast<int>(children.size()); ++i) {
    Gtk::Allocation a = children[i]->get_allocation();
    if (y < a.get_y() + a.get_height() / 2.0) {
      target = i;
      break;
    }
  }
  if (target == dragNow_) return;
  // Only dragNow_ follows the row; dragFrom_ keeps the old index for the report. A row taken from
  // 0 through 1 to 2 is reported once, as 0 to 2.
  reorder_child(*children[dragNow_], target);
  dragNow_ = target;
}

void ReorderableList::endDrag() {
  if (!isDragging()) return;
  const int from = dragFrom_, to = dragNow_;
  if (auto* row = rowAt(to)) row->get_style_context()->remove_class("dragging");
  // Cleared before the callback, which may then rebuild the rows or start another drag.
  dragFrom_ = dragNow_ = -1;
  if (from != to && onReorder_) onReorder_(from, to);
}

DelayedDragStartListener::DelayedDragStartListener(int index, Gtk::Widget* child, Millis delay)
    : index_(index), delay_(delay) {
  set_visible_window(false);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK);
  if (child) add(*child);
}

bool DelayedDragStartListener::on_button_press_event(GdkEventButton* event) {
  // A double click also sends its own event type, which must not restart the hold.
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return false;
  hold_ = Timer::oneShot(delay_, [this] {
    if (auto* list = ReorderableList::of(*this)) {
      list->startDrag(index_);
      // The list refuses an index out of range, so its answer decides whether motion is followed.
      dragging_ = list->isDragging();
    }
  });
  return false;  // the press stays visible to the widgets around
}

bool DelayedDragStartListener::on_motion_notify_event(GdkEventMotion* event) {
  if (!dragging_) return false;
  if (auto* list = ReorderableList::of(*this)) {
    // Event positions are relative to this listener, while dragTo wants the list's.
    int lx = 0, ly = 0;
    if (translate_coordinates(*list, static_cast<int>(event->x), static_cast<int>(event->y), lx, ly)) list->dragTo(ly);
  }
  return true;
}

bool DelayedDragStartListener::on_button_release_event(GdkEventButton*) {
  // A release before the delay is over leaves a plain click and no drag.
  hold_.cancel();
  if (dragging_) {
    dragging_ = false;
    if (auto* list = ReorderableList::of(*this)) list->endDrag();
  }
  return false;
}

}  // namespace nelvo::platform
