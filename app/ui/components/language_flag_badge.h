#pragma once
// A language's flag as a small rounded square: the badge surface with its thin
// light border (the settings icon badge's colours) and the flag covering the
// square (a bitmap made at build time at the settings page's size, the vector
// drawing otherwise), clipped to the corners. It sits at the top centre of
// its slot.
#include <gtkmm/drawingarea.h>

#include <memory>
#include <string>

namespace nelvo {

class LanguageFlagBadge : public Gtk::DrawingArea {
 public:
  static constexpr const char* kName = "language_flag_badge";
  explicit LanguageFlagBadge(std::string languageCode, int size = 36);
  ~LanguageFlagBadge() override;

  const std::string& languageCode() const { return languageCode_; }
  // False when the flag file could not be read: the badge shows its surface only.
  bool hasPicture() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  struct Picture;
  // Reads the vector flag, where no bitmap stands in for it.
  void loadDrawing();
  std::string languageCode_;
  int size_;
  // A bitmap of the flag at this size exists.
  bool prepared_ = false;
  std::unique_ptr<Picture> picture_;
};

}  // namespace nelvo
