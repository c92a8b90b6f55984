#pragma once
// A column whose children share its height by flex factors (a child of flex
// 3 and one of flex 2 get three fifths and two fifths of what is left); a
// child of flex 0 keeps its natural height. A flex child never gets less
// than its minimum height.
#include "platform/ui/placing_box.h"

#include <map>

namespace nelvo::platform {

class FlexColumn : public PlacingBox {
 public:
  FlexColumn();

  // Appends a managed child with its flex factor.
  void append(Gtk::Widget& child, int flex);
  void setFlex(Gtk::Widget& child, int flex);
  int flexOf(Gtk::Widget& child) const;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void on_remove(Gtk::Widget* child) override;

 private:
  std::map<Gtk::Widget*, int> flex_;
};

}  // namespace nelvo::platform
