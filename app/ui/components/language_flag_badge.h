#pragma once
// A language's flag as a small rounded square: the badge surface with its thin
// light border (the settings icon badge's colours) and the vector flag
// covering the square, clipped to the corners. It sits at the top centre of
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
  std::string languageCode_;
  int size_;
  std::unique_ptr<Picture> picture_;
};

}  // namespace nelvo
