/*
 * Builds a labelled section whose rows follow a stored order and can be dragged to a new place.
 * Each show call filters the order down to the ids that have server data, then either refills the
 * present rows or builds new ones. The items kept here mirror the rows in the reorderable list,
 * index for index, so both are filled and emptied together. A finished drag only calls the
 * callback; the items change at a later show.
 */
#include "ui/server_picker/picker_favorite_rows.h"

#include "platform/ui/reorderable_list.h"
#include "ui/server_picker/picker_server_cells.h"
#include "ui/server_picker/server_picker_tile.h"
#include "ui/widgets/haptic_reorderable_delayed_drag_start_listener.h"

namespace nelvo {

// A favourite row: the server row and its drag strip inside the long-press handle.
struct PickerFavoriteRows::Item {
  std::string id;
  // Neither pointer owns its widget; both are good only while the row stays in the list.
  HapticReorderableDelayedDragStartListener* handle = nullptr;
  ServerPickerListRow* row = nullptr;
};

// The context and cells are kept as references, so both must outlive this object.
PickerFavoriteRows::PickerFavoriteRows(const Gtk::Widget& context, const std::string& label, const char* name,
                                       const PickerServerCells& cells, std::function<void(int, int)> onReorder)
    : context_(context), cells_(cells) {
  section_ = pickerVBox();
  section_->set_name(name);
  section_->pack_start(*PremiumServerPicker::serverPickerSectionLabel(context, label), Gtk::PACK_SHRINK);
  list_ = Gtk::manage(new platform::ReorderableList());
  // With rows A, B, C, dragging A to final place 1 reports (0, 2), while dragging C to the top
  // reports (2, 0).
  list_->setOnReorder([onReorder = std::move(onReorder)](int from, int to) {
    // The list reports the row's final place; the reorder step takes the
    // insertion index before removal, as a drop below the row gives it.
    onReorder(from, to > from ? to + 1 : to);
  });
  section_->pack_start(*list_, Gtk::PACK_SHRINK);
  auto* divider = Gtk::manage(new DecoratedBox(
      {platform::kWhite.withOpacity(0.16), std::nullopt, 0, std::nullopt, 0}));
  divider->set_size_request(-1, 1);
  divider->set_margin_top(10);
  divider->set_margin_bottom(6);
  divider->set_margin_start(8);
  divider->set_margin_end(8);
  section_->pack_start(*divider, Gtk::PACK_SHRINK);
}

PickerFavoriteRows::~PickerFavoriteRows() = default;

std::size_t PickerFavoriteRows::show(const std::vector<std::string>& order,
                                     const std::unordered_map<std::string, VpnServerRow>& byId) {
  std::vector<std::string> shown;
  // Ids without server data are skipped, so positions given to the callback count shown rows, not
  // entries of the stored order.
  for (const auto& id : order)
    if (byId.count(id)) shown.push_back(id);
  // A drag makes this false even for equal ids, so the rows are neither refilled nor rebuilt under
  // the pointer.
  bool same = shown.size() == items_.size() && !list_->isDragging();
  for (std::size_t i = 0; same && i < shown.size(); ++i) same = items_[i]->id == shown[i];
  if (same) {
    for (auto& item : items_) cells_.fillRow(*item->row, byId.at(item->id), std::nullopt);
    return shown.size();
  }
  if (list_->isDragging()) return shown.size();
  clear();
  const Color grip = PremiumUiTokens::textTertiary(context_);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    auto item = std::make_unique<Item>();
    item->id = shown[i];
    item->row = cells_.makeRow(byId.at(shown[i]), 0);
    // A hold on the row drags it, never taps it.
    item->row->setOnLongPress([] {});
    auto* line = pickerHBox();
    line->pack_start(*item->row, Gtk::PACK_EXPAND_WIDGET);
    auto* strip = Gtk::manage(new KitIcon("drag_indicator", grip, 18));
    strip->set_margin_end(2);
    line->pack_start(*strip, Gtk::PACK_SHRINK);
    line->set_margin_top(2);
    line->set_margin_bottom(2);
    // The handle is built with its row's index, so a changed order needs new handles.
    item->handle = Gtk::manage(
        new HapticReorderableDelayedDragStartListener(static_cast<int>(i), line, "fav_" + shown[i]));
    // The row takes its own presses; the handle must see them too.
    auto* handle = item->handle;
    // Returning false lets the row's own handling go on after the handle and its child get the
    // event.
    auto forward = [handle](GdkEventButton* e) {
      auto* ev = reinterpret_cast<GdkEvent*>(e);
      gtk_widget_event(GTK_WIDGET(handle->gobj()), ev);
      if (auto* inner = handle->get_child()) gtk_widget_event(GTK_WIDGET(inner->gobj()), ev);
      return false;
    };
    item->row->signal_button_press_event().connect(forward, false);
    item->row->signal_button_release_event().connect(forward, false);
    list_->appendRow(item->handle);
    items_.push_back(std::move(item));
  }
  return shown.size();
}

std::vector<std::string> PickerFavoriteRows::shownIds() const {
  std::vector<std::string> ids;
  for (const auto& item : items_) ids.push_back(item->id);
  return ids;
}

// Null when the id is not shown; a pointer obtained earlier must not be used after the rows are
// cleared.
ServerPickerListRow* PickerFavoriteRows::rowFor(const std::string& id) const {
  for (const auto& item : items_)
    if (item->id == id) return item->row;
  return nullptr;
}

void PickerFavoriteRows::clear() {
  // The items go first, so none is left pointing at a row the list has dropped.
  items_.clear();
  list_->clearRows();
}

}  // namespace nelvo
