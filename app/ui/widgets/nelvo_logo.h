#pragma once
// The brand mark: NelvoIcon is the picture alone, NelvoLogo the picture in a
// rounded square followed by the product name.
#include <gtkmm/box.h>

#include "platform/ui/images.h"

namespace Gtk {
class Label;
}

namespace nelvo {

// The brand picture covering a square of `size` pixels.
class NelvoIcon : public platform::ImageView {
 public:
  static constexpr const char* kAsset = "assets/vpn/icons/nelvo_logo.png";
  explicit NelvoIcon(int size);
  int size() const { return size_; }

 private:
  int size_;
};

// A square of edge `size` holding the icon of `iconSize` centred and clipped
// to a rounded square, then "NelvoVPN" on one line, cut with an ellipsis
// when the row gets less than its natural width.
class NelvoLogo : public Gtk::Box {
 public:
  static constexpr const char* kProductName = "NelvoVPN";
  explicit NelvoLogo(int size = 36, int iconSize = 28);

  NelvoIcon& icon() { return *icon_; }
  Gtk::Label& name() { return *name_; }

 private:
  NelvoIcon* icon_;
  Gtk::Label* name_;
};

}  // namespace nelvo
