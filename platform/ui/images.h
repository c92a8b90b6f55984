#pragma once
// Pictures from the application assets (SVG, PNG, WebP, JPEG) and a widget
// that draws one scaled to its area.
#include <gdkmm/pixbuf.h>
#include <gtkmm/drawingarea.h>

#include <memory>
#include <string>
#include <vector>

namespace nelvo::platform {

class AssetImages {
 public:
  // The folder that holds "assets/": the directory of the running executable
  // unless a test set another one.
  static std::string assetRoot();
  static void setAssetRoot(const std::string& root);
  // Absolute file path of an asset path such as "assets/branding/logo.svg"
  // (a path without the "assets/" prefix gets it). Empty for paths that try
  // to leave the assets folder.
  static std::string resolve(const std::string& assetPath);

  // Decodes an asset at the given size (-1 keeps the natural size / aspect).
  // Null when the file is missing or cannot be decoded.
  static Glib::RefPtr<Gdk::Pixbuf> load(const std::string& assetPath, int width = -1, int height = -1);
  // Decodes image bytes (PNG, JPEG, GIF, SVG or WebP, detected from content).
  static Glib::RefPtr<Gdk::Pixbuf> decode(const std::vector<unsigned char>& bytes, int width = -1, int height = -1);
  // A PNG the build made at the size it is drawn (an asset path as for
  // resolve()), read once per file and kept for the process. Null where the
  // file is missing, does not decode, or is not `width` x `height` pixels.
  static cairo_surface_t* preparedBitmap(const std::string& assetPath, int width, int height);
};

enum class ImageFit { kCover, kContain, kFill };

// Draws a picture scaled into its allocation. SVG assets are drawn as vectors
// at the drawn size, so they stay sharp at any scale. An asset is read only
// when the view first draws, and what is kept is the picture at its drawn
// size, not the decoded file: a view that is never shown costs nothing, and
// a large picture shown small holds only the pixels it shows.
class ImageView : public Gtk::DrawingArea {
 public:
  ImageView();
  explicit ImageView(const std::string& assetPath, ImageFit fit = ImageFit::kContain);
  ~ImageView() override;

  void setAsset(const std::string& assetPath);
  void setPixbuf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf);
  void setFit(ImageFit fit);
  bool hasImage() const;
  // The bitmap shown (null for a vector asset, no picture, or an asset, which
  // is kept only as drawn).
  Glib::RefPtr<Gdk::Pixbuf> pixbuf() const { return pixbuf_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_unrealize() override;

 private:
  struct Svg;
  struct Drawn;
  // Draws the picture as it fills an area of `width` x `height`.
  bool paintPicture(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height);
  // Reads the asset for a screen of `scale` device pixels per pixel.
  void loadAsset(int scale);
  ImageFit fit_ = ImageFit::kContain;
  Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
  std::unique_ptr<Svg> svg_;
  // An asset not read yet (read at the first draw).
  std::string pendingPath_;
  bool pendingSvg_ = false;
  // Kept decoded once the view has been drawn at a second size.
  bool keepDecoded_ = false;
  std::unique_ptr<Drawn> drawn_;
};

}  // namespace nelvo::platform
