/*
 * Keeps a flex factor per child and places the children by hand instead of through the box's own
 * allocation. append and setFlex record the factor and on_remove forgets it. on_size_allocate
 * measures the visible children, sets aside the natural heights of those without flex and divides
 * the rest by the factors.
 */
#include "platform/ui/flex_column.h"

#include <algorithm>
#include <vector>

namespace nelvo::platform {

FlexColumn::FlexColumn() : PlacingBox(Gtk::ORIENTATION_VERTICAL, 0) {}

void FlexColumn::append(Gtk::Widget& child, int flex) {
  flex_[&child] = std::max(0, flex);
  pack_start(child, flex > 0 ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
}

void FlexColumn::setFlex(Gtk::Widget& child, int flex) {
  if (!flex_.count(&child)) return;
  flex_[&child] = std::max(0, flex);
  gtk_box_set_child_packing(gobj(), child.gobj(), flex > 0, flex > 0, 0, GTK_PACK_START);
  queue_resize();
}

int FlexColumn::flexOf(Gtk::Widget& child) const {
  auto it = flex_.find(&child);
  return it == flex_.end() ? 0 : it->second;
}

void FlexColumn::on_remove(Gtk::Widget* child) {
  // The pointer is the key, so it goes before the base removal, which may release the child.
  flex_.erase(child);
  Gtk::Box::on_remove(child);
}

void FlexColumn::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  struct Item {
    Gtk::Widget* widget;
    int flex;
    int minimum;
    int natural;
    int height = 0;
  };
  std::vector<Item> items;
  int fixed = 0, totalFlex = 0;
  for (auto* child : get_children()) {
    if (!child->get_visible()) continue;
    int minW = 0, natW = 0, minH = 0, natH = 0;
    child->get_preferred_width(minW, natW);
    child->get_preferred_height_for_width(std::max(allocation.get_width(), minW), minH, natH);
    Item item{child, flexOf(*child), minH, natH};
    if (item.flex == 0) {
      item.height = natH;
      fixed += natH;
    } else {
      totalFlex += item.flex;
    }
    items.push_back(item);
  }
  // What is left is shared by flex; the last flex child takes the rounding.
  const int space = std::max(0, allocation.get_height() - fixed);
  int given = 0, flexSeen = 0;
  for (auto& item : items) {
    if (item.flex == 0) continue;
    flexSeen += item.flex;
    // Shares are cut from running totals, so rounding losses do not add up: 100 over three
    // children of flex 1 ends at 33, 66 and 100, giving 33, 33 and 34.
    const int upTo = totalFlex ? space * flexSeen / totalFlex : 0;
    item.height = std::max(item.minimum, upTo - given);
    given = upTo;
  }
  int y = allocation.get_y();
  for (auto& item : items) {
    Gtk::Allocation a(allocation.get_x(), y, allocation.get_width(), item.height);
    item.widget->size_allocate(a);
    y += item.height;
  }
}

}  // namespace nelvo::platform
