#pragma once
// The kit's line icons: our own symbolic drawings (assets/icons/ui/<name>.svg),
// tinted with the colour the view asks for, so no icon theme is needed. Icons that point along the
// reading direction (back, forward) mirror under right-to-left text.
#include <gtkmm/drawingarea.h>

#include <string>
#include <vector>

#include "platform/ui/color.h"

struct _RsvgHandle;

namespace nelvo {

class KitIcon : public Gtk::DrawingArea {
 public:
  // `name` is one of knownNames(); an unknown name, or a drawing that cannot
  // be read, draws nothing.
  KitIcon(std::string name, platform::Color color, int size);

  static bool known(const std::string& name);
  // The names of the drawings in the icon folder, sorted.
  static std::vector<std::string> knownNames();

  const std::string& iconName() const { return name_; }
  platform::Color color() const { return color_; }
  void setColor(platform::Color color);
  void setIcon(const std::string& name);
  // True when the icon is drawn mirrored in the current text direction.
  bool mirrored() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string name_;
  platform::Color color_;
  int size_;
  // What the last draw found for this name, so that the frames after it
  // look up no file path: the bitmap for `preparedPixels_` device pixels
  // (-1 before any look-up) and the parsed drawing. Both are kept for the
  // process by the look-ups, so holding them here is safe.
  cairo_surface_t* prepared_ = nullptr;
  int preparedPixels_ = -1;
  _RsvgHandle* drawing_ = nullptr;
  bool drawingLooked_ = false;
};

}  // namespace nelvo
