#pragma once
// Scrolls the list that holds a widget so that the widget is in view: a
// click through the X server goes where the widget is drawn.
#include <gtkmm/adjustment.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/widget.h>

#include <algorithm>

namespace nelvo::uitest {

inline void scrollIntoView(Gtk::Widget& w) {
  for (Gtk::Widget* up = w.get_parent(); up; up = up->get_parent()) {
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(up);
    if (!scroller || !scroller->get_child()) continue;
    int x = 0, y = 0;
    if (!w.translate_coordinates(*scroller->get_child(), 0, 0, x, y)) return;
    auto adj = scroller->get_vadjustment();
    const double top = adj->get_value(), page = adj->get_page_size();
    if (y < top || y + w.get_allocated_height() > top + page)
      adj->set_value(std::min<double>(y, adj->get_upper() - page));
    return;
  }
}

}  // namespace nelvo::uitest
