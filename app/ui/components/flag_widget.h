#pragma once
// A country flag from a network address, loaded through the image cache at
// the size it is shown: a light grey box with a small progress ring while it
// loads, the flag emoji in that box when there is no address or the picture
// never comes.
//
// One widget without a window of its own paints the box and places the
// ring, the emoji and the picture over it, where a Gtk::Overlay would: a
// list shows a flag on every row, and an overlay's windows (one per layer,
// raised again at every allocation) and its re-measuring of each layer cost
// more than the rest of the row when the list scrolls.
#include <gtkmm/box.h>

#include <optional>
#include <string>
#include <utility>

namespace Gtk {
class Label;
class Spinner;
}  // namespace Gtk

namespace nelvo {

namespace platform {
class NetworkImageCache;
class NetworkImageView;
}  // namespace platform

struct FlagWidgetFields {
  std::optional<std::string> flagUrl;
  std::string flagEmoji;
  double width = 0;
  double height = 0;
  std::optional<double> cornerRadius;  // absent: 2 px on every corner
  // The screen's device pixel ratio; absent: that of the default display.
  std::optional<int> devicePixelRatio;
  platform::NetworkImageCache* cache = nullptr;  // null: the shared cache
};

class FlagWidget : public Gtk::Box {
 public:
  static constexpr const char* kName = "flag_widget";
  static constexpr const char* kRingName = "flag_widget_ring";
  static constexpr const char* kEmojiName = "flag_widget_emoji";
  static constexpr const char* kPictureName = "flag_widget_picture";
  static constexpr double kDefaultCornerRadius = 2;

  enum class Display {
    kLoading,  // the box with the ring
    kPicture,  // the network picture
    kFailed,   // the box with the emoji at 40 % of the width
    kEmoji,    // no address: the box with the emoji at 60 % of the width
  };

  explicit FlagWidget(FlagWidgetFields fields);

  Display display() const { return display_; }
  const std::optional<std::string>& flagUrl() const { return fields_.flagUrl; }
  const std::string& flagEmoji() const { return fields_.flagEmoji; }
  double cornerRadius() const { return fields_.cornerRadius.value_or(kDefaultCornerRadius); }
  // The picture view (null without an address).
  platform::NetworkImageView* picture() const { return picture_; }

  // Shows the emoji as a picture that never came shows it, without waiting
  // for one: a probe measured ahead loads the emoji at that size.
  void showEmojiOfFailedPicture() { show(Display::kFailed); }

  // The size a picture is decoded at: the display size times the device pixel ratio, rounded.
  static std::pair<int, int> decodeSize(double width, double height, int devicePixelRatio);

 protected:
  // The size of the box alone: the layers over it never widen it.
  Gtk::SizeRequestMode get_request_mode_vfunc() const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
  void get_preferred_width_for_height_vfunc(int height, int& minimum, int& natural) const override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void show(Display display);
  // A layer's place over the box, as an overlay places a child by its alignment.
  void placeLayer(Gtk::Widget& layer, const Gtk::Allocation& box);
  int width_ = 1, height_ = 1;

  FlagWidgetFields fields_;
  Display display_ = Display::kEmoji;
  platform::NetworkImageView* picture_ = nullptr;
  Gtk::Spinner* ring_ = nullptr;
  Gtk::Label* emoji_ = nullptr;
};

}  // namespace nelvo
