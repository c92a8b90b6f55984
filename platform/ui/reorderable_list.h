#pragma once
// A vertical list whose rows the user reorders by dragging. A row starts its
// drag through a DelayedDragStartListener (a press held for the long-press
// time); the dragged row follows the pointer and the list reports the move.
#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>

#include <functional>

#include "platform/async/clock.h"

namespace nelvo::platform {

class ReorderableList : public Gtk::Box {
 public:
  // `onReorder(oldIndex, newIndex)`: the row at oldIndex now sits at newIndex
  // (its final position). The list has already moved the row on screen.
  explicit ReorderableList(std::function<void(int oldIndex, int newIndex)> onReorder = nullptr);

  void setOnReorder(std::function<void(int, int)> onReorder) { onReorder_ = std::move(onReorder); }
  void appendRow(Gtk::Widget* row);  // a managed widget
  void clearRows();
  int rowCount() const;
  Gtk::Widget* rowAt(int index) const;

  static ReorderableList* of(Gtk::Widget& context);

  void startDrag(int index);
  // Moves the dragged row to the slot under `y` (list coordinates).
  void dragTo(double y);
  void endDrag();
  bool isDragging() const { return dragFrom_ >= 0; }
  int dragIndex() const { return dragFrom_; }

 private:
  std::function<void(int, int)> onReorder_;
  int dragFrom_ = -1;
  int dragNow_ = -1;
};

// Starts the drag of row `index` of the enclosing ReorderableList when a
// press is held for `delay`; afterwards the pointer moves the row until release.
class DelayedDragStartListener : public Gtk::EventBox {
 public:
  static constexpr Millis kLongPressDelay{500};
  DelayedDragStartListener(int index, Gtk::Widget* child, Millis delay = kLongPressDelay);
  int index() const { return index_; }
  void setIndex(int index) { index_ = index; }
  bool dragging() const { return dragging_; }

 protected:
  bool on_button_press_event(GdkEventButton* event) override;
  bool on_button_release_event(GdkEventButton* event) override;
  bool on_motion_notify_event(GdkEventMotion* event) override;

 private:
  int index_;
  Millis delay_;
  Timer hold_;
  bool dragging_ = false;
};

}  // namespace nelvo::platform
