/*
 * Lays out two containers: rows at stored offsets inside a body, and a column that stacks its
 * listed children downwards. The column's size requests and its allocation skip the same children,
 * those unlisted or hidden. Once the children are placed, updateMapped() compares their
 * allocations with the band and switches their child visibility, so it depends on the last layout
 * pass being current.
 */
#include "ui/server_picker/picker_country_column.h"

#include <algorithm>

namespace nelvo {

// Queues an allocation, not a resize: the body requests no height, so taller rows leave its
// request unchanged.
void PickerSectionRows::setRowHeight(int height) {
  if (height == rowHeight_) return;
  rowHeight_ = height;
  queue_allocate();
}

void PickerSectionRows::put(Gtk::Widget& row, int y) {
  entries_.push_back({&row, y});
  row.set_parent(*this);
}

void PickerSectionRows::move(Gtk::Widget& row, int y) {
  for (auto& e : entries_) {
    if (e.widget != &row || e.y == y) continue;
    e.y = y;
    // A hidden row just keeps its new offset; a layout pass after it is shown puts it there.
    if (!row.get_visible()) continue;
    // A body already laid out places the row itself: asking for a new
    // allocation of the body would also queue a redraw of all of it (tens
    // of thousands of pixels), and the scrolled view would repaint every
    // row in each frame of a scroll instead of the one that moved.
    const Gtk::Allocation a = get_allocation();
    // GTK reports a width of 1 for a widget not yet laid out, so a larger one means the body has a
    // real place.
    if (get_mapped() && a.get_width() > 1) allocate(e, a);
    else queue_allocate();
  }
}

// The body has no window of its own, so its origin is added to the row's offset: a body at 300
// puts a row with `y` 112 at 412. A row that needs more than the row height gets what it needs.
void PickerSectionRows::allocate(const picker_layout::RowEntry& e, const Gtk::Allocation& body) {
  int m = 0, n = 0;
  e.widget->get_preferred_height_for_width(body.get_width(), m, n);
  Gtk::Allocation child(body.get_x(), body.get_y() + e.y, body.get_width(), std::max(m, rowHeight_));
  e.widget->size_allocate(child);
}

void PickerSectionRows::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  for (const auto& e : entries_) {
    if (!e.widget->get_visible()) continue;
    int m = 0, n = 0;
    e.widget->get_preferred_width(m, n);
    minimum = std::max(minimum, m);
    natural = std::max(natural, n);
  }
}

void PickerSectionRows::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  for (const auto& e : entries_)
    if (e.widget->get_visible()) allocate(e, allocation);
}

void PickerCountryColumn::append(Gtk::Widget& child, std::function<bool()> pinned) {
  entries_.push_back({&child, true, std::move(pinned)});
  // Mapped by the first allocation that finds it near the view: a new child
  // far from it makes no windows.
  child.set_child_visible(false);
  child.set_parent(*this);
}

void PickerCountryColumn::setListed(Gtk::Widget& child, bool listed) {
  Entry* e = find(child);
  if (!e || e->listed == listed) return;
  e->listed = listed;
  // A listed child is mapped by the next allocation once its place is known.
  if (!listed) child.set_child_visible(false);
  // A hidden child takes no place whether listed or not, so the column's size stays the same.
  if (child.get_visible()) queue_resize();
}

bool PickerCountryColumn::isListed(const Gtk::Widget& child) const {
  for (const auto& e : entries_)
    if (e.widget == &child) return e.listed;
  return false;
}

// Entries A B C D with the order C A become C A B D. Clearing `widget` marks an entry as taken:
// the second loop skips it, and a widget named twice is not found again. Unknown widgets are
// ignored, but the pointers must not be null.
void PickerCountryColumn::setOrder(const std::vector<Gtk::Widget*>& order) {
  std::vector<Entry> sorted;
  sorted.reserve(entries_.size());
  for (auto* w : order)
    if (Entry* e = find(*w)) sorted.push_back(std::move(*e)), e->widget = nullptr;
  for (auto& e : entries_)
    if (e.widget) sorted.push_back(std::move(e));
  entries_ = std::move(sorted);
  queue_resize();
}

void PickerCountryColumn::updateMapped() {
  const auto [top, bottom] = band_();
  for (const auto& e : entries_) {
    bool near = e.listed;
    if (near) {
      const Gtk::Allocation a = e.widget->get_allocation();
      // A listed child without a real height yet, or in an unmapped column, counts as near. Both
      // edges are inclusive: with a band from 100 to 700, a child at 60 with height 40 stays
      // mapped, while one at 50 does not.
      if (a.get_height() > 1 && get_mapped()) near = a.get_y() + a.get_height() >= top && a.get_y() <= bottom;
      if (e.pinned && e.pinned()) near = true;
    }
    if (e.widget->get_child_visible() != near) e.widget->set_child_visible(near);
  }
}

void PickerCountryColumn::get_preferred_width_vfunc(int& minimum, int& natural) const {
  minimum = natural = 0;
  for (const auto& e : entries_) {
    if (!e.listed || !e.widget->get_visible()) continue;
    int m = 0, n = 0;
    e.widget->get_preferred_width(m, n);
    minimum = std::max(minimum, m);
    natural = std::max(natural, n);
  }
}

void PickerCountryColumn::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  minimum = natural = 0;
  int shown = 0;
  for (const auto& e : entries_) {
    if (!e.listed || !e.widget->get_visible()) continue;
    int m = 0, n = 0;
    e.widget->get_preferred_height_for_width(width, m, n);
    minimum += m;
    natural += n;
    ++shown;
  }
  // Spacing lies only between shown children: three of height 60 with spacing 8 ask for 196.
  if (shown > 1) minimum += spacing_ * (shown - 1), natural += spacing_ * (shown - 1);
}

// Without a given width, the height is measured at the column's minimum width.
void PickerCountryColumn::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int width = 0, unused = 0;
  get_preferred_width_vfunc(width, unused);
  get_preferred_height_for_width_vfunc(width, minimum, natural);
}

void PickerCountryColumn::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  int y = allocation.get_y();
  bool first = true;
  for (const auto& e : entries_) {
    if (!e.listed || !e.widget->get_visible()) continue;
    if (!first) y += spacing_;
    first = false;
    int m = 0, n = 0;
    e.widget->get_preferred_height_for_width(allocation.get_width(), m, n);
    // The child gets its natural height even if the column was given less, matching the natural
    // total requested above.
    Gtk::Allocation child(allocation.get_x(), y, allocation.get_width(), n);
    e.widget->size_allocate(child);
    y += n;
  }
  // Comes last because it reads the allocations the loop has just set.
  updateMapped();
}

}  // namespace nelvo
