#pragma once
// The containers the edge panel's country list is laid out in: the column
// of countries, which lays out only the countries the search leaves in and
// maps only those in or near the view, and an opened country's rows, each
// at its own place in the list of the country's servers so that only the
// rows in or near the view need to exist.
#include <gtkmm/container.h>

#include <functional>
#include <utility>
#include <vector>

namespace nelvo {

namespace picker_layout {

// A container of the picker's own layout. It keeps its children in
// `entries_`, each entry a struct whose `widget` is the child, in their order.
template <typename Entry>
class EntryContainer : public Gtk::Container {
 public:
  EntryContainer() { set_has_window(false); }
  ~EntryContainer() override {
    // Children still here when the container goes first go with it.
    const auto entries = entries_;
    entries_.clear();
    for (const auto& e : entries) e.widget->unparent();
  }

 protected:
  // Whether the entry's child takes a place in the layout.
  virtual bool placed(const Entry& e) const { return e.widget->get_visible(); }
  Entry* find(const Gtk::Widget& child) {
    for (auto& e : entries_)
      if (e.widget == &child) return &e;
    return nullptr;
  }
  GType child_type_vfunc() const override { return Gtk::Widget::get_type(); }
  void forall_vfunc(gboolean, GtkCallback callback, gpointer data) override {
    // The callback may remove the child it is handed.
    std::vector<Gtk::Widget*> children;
    children.reserve(entries_.size());
    for (const auto& e : entries_) children.push_back(e.widget);
    for (auto* w : children) callback(GTK_WIDGET(w->gobj()), data);
  }
  void on_remove(Gtk::Widget* child) override {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.widget == child; });
    if (it == entries_.end()) return;
    const bool hadPlace = placed(*it);
    entries_.erase(it);
    child->unparent();
    if (hadPlace) queue_resize();
  }

  std::vector<Entry> entries_;
};

struct RowEntry {
  Gtk::Widget* widget = nullptr;
  int y = 0;
};

struct ColumnEntry {
  Gtk::Widget* widget = nullptr;
  bool listed = true;
  std::function<bool()> pinned;
};

}  // namespace picker_layout

// An expanded country's rows, each at its own place in the list of the
// country's servers. Every row is laid out at the full width the body gets,
// in the same layout pass that gives the body its width: a width copied into
// the rows afterwards would leave them at their smallest size whenever that
// copy came late (a country built or opened while the list is still being
// built, or a resize).
class PickerSectionRows : public picker_layout::EntryContainer<picker_layout::RowEntry> {
 public:
  // Every row is at least this tall (the country places them this far apart).
  void setRowHeight(int height);
  void put(Gtk::Widget& row, int y);
  void move(Gtk::Widget& row, int y);

 protected:
  void on_add(Gtk::Widget* child) override { put(*child, 0); }
  // The rows ask for no height: the country sets the body's height from its
  // number of servers.
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override { minimum = natural = 0; }
  void get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const override {
    minimum = natural = 0;
  }
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  void allocate(const picker_layout::RowEntry& e, const Gtk::Allocation& body);
  int rowHeight_ = 0;
};

// The countries' column. A country the search leaves out keeps its place
// among the children and its style: hiding it would move every later
// sibling in the style tree, and the theme's sibling rules would then
// restyle the whole list on each key.
class PickerCountryColumn : public picker_layout::EntryContainer<picker_layout::ColumnEntry> {
 public:
  using Entry = picker_layout::ColumnEntry;
  // The band of the list worth mapping, in the coordinates the column is
  // allocated in.
  using Band = std::function<std::pair<double, double>()>;
  PickerCountryColumn(int spacing, Band band) : spacing_(spacing), band_(std::move(band)) {}

  // `pinned` keeps a child mapped wherever it is (an opening country must
  // finish its animation).
  void append(Gtk::Widget& child, std::function<bool()> pinned);
  void setListed(Gtk::Widget& child, bool listed);
  bool isListed(const Gtk::Widget& child) const;
  // The children named here come first, in this order.
  void setOrder(const std::vector<Gtk::Widget*>& order);
  // Maps the listed children in or near the band and unmaps the rest.
  void updateMapped();

 protected:
  bool placed(const Entry& e) const override { return e.listed && e.widget->get_visible(); }
  void on_add(Gtk::Widget* child) override { append(*child, nullptr); }
  Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
    get_preferred_width_vfunc(minimum, natural);
  }
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int spacing_;
  Band band_;
};

}  // namespace nelvo
