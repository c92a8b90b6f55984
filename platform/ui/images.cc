/*
 * Turns asset names into file paths, decodes the files as WebP, SVG or whatever gdk-pixbuf reads,
 * and paints them in a view. Decoding picks the format from the bytes and gives back an empty
 * pointer on failure. The view only notes its file when an asset is set; the first draw reads it,
 * renders it at the view's size and keeps that rendering for later repaints. A pixbuf handed in
 * directly is painted afresh on each draw instead.
 */
#include "platform/ui/images.h"

#include <gdkmm/general.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include "platform/ui/svg_library.h"
#include <webp/decode.h>

#include "platform/io/system_library.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace nelvo::platform {

namespace fs = std::filesystem;

namespace {

// An empty string means no override, so setting an empty root goes back to the program's folder.
std::string& rootOverride() {
  static std::string root;
  return root;
}

// A file that cannot be opened and an empty file both give an empty vector, which decode() answers
// with an empty pointer.
std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes 4-7 between the two tags hold the RIFF size and are not compared.
bool isWebp(const std::vector<unsigned char>& b) {
  return b.size() >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") && std::equal(b.begin() + 8, b.begin() + 12, "WEBP");
}

// Only the first 512 bytes are searched. An XML declaration is enough to count as SVG, since the
// root tag may come after a long comment.
bool looksLikeSvg(const std::vector<unsigned char>& b) {
  const std::string head(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 512));
  return head.find("<svg") != std::string::npos || head.find("<?xml") != std::string::npos;
}

// A width or height of 0 or less follows from the other side by the picture's proportions; with
// neither given the picture keeps its size. A 300x200 picture asked for at width 150 becomes
// 150x100. The floor of 1 keeps a very flat picture from rounding to a zero side.
Glib::RefPtr<Gdk::Pixbuf> scaled(Glib::RefPtr<Gdk::Pixbuf> pb, int width, int height) {
  if (!pb || (width <= 0 && height <= 0)) return pb;
  const int w0 = pb->get_width(), h0 = pb->get_height();
  if (width <= 0) width = std::max(1, static_cast<int>(std::lround(static_cast<double>(w0) * height / h0)));
  if (height <= 0) height = std::max(1, static_cast<int>(std::lround(static_cast<double>(h0) * width / w0)));
  if (width == w0 && height == h0) return pb;
  return pb->scale_simple(width, height, Gdk::INTERP_BILINEAR);
}

// libwebp is loaded with the first WebP picture (the home screen's night
// sky), not with the program: the first screens draw none.
struct WebpCalls {
  decltype(&::WebPDecodeRGBA) decodeRgba = nullptr;
  decltype(&::WebPFree) free = nullptr;
};

// Null when the library cannot be loaded: a WebP picture then reads as an
// unreadable file does.
const WebpCalls* webpLibrary() {
  // The static makes this a single attempt: a failed load is remembered as null too, and later
  // WebP pictures do not try again.
  static const WebpCalls* calls = system_library::load<WebpCalls>(
      "libwebp.so.7", "WebP pictures cannot be drawn", [](void* library, WebpCalls& c) {
        using system_library::bind;
        return bind(library, "WebPDecodeRGBA", c.decodeRgba) &&
               bind(library, "WebPFree", c.free);
      });
  return calls;
}

Glib::RefPtr<Gdk::Pixbuf> decodeWebp(const std::vector<unsigned char>& bytes) {
  const WebpCalls* webp = webpLibrary();
  if (!webp) return {};
  int w = 0, h = 0;
  uint8_t* rgba = webp->decodeRgba(bytes.data(), bytes.size(), &w, &h);
  if (!rgba) return {};
  // The pixbuf uses the decoder's buffer without copying it, so the buffer must live until the
  // pixbuf goes and then be released by libwebp's own free function. Rows are packed, four bytes a
  // pixel.
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
                                           [](guchar* pixels, gpointer) { webpLibrary()->free(pixels); }, nullptr);
  return Glib::wrap(pb);
}

// Draws at the requested size straight from the vectors, so nothing is resampled. A missing side
// follows from the document's proportions, and with both missing its own size is used.
Glib::RefPtr<Gdk::Pixbuf> renderSvg(RsvgHandle* handle, int width, int height) {
  double nw = 0, nh = 0;
  if (!rsvg::intrinsicSizeInPixels(handle, &nw, &nh) || nw <= 0 || nh <= 0) {
    // Without a usable size of its own the document takes the requested sides, and 64 for a
    // missing one: width 100 alone gives 100x64.
    nw = width > 0 ? width : 64;
    nh = height > 0 ? height : 64;
  }
  if (width <= 0 && height <= 0) {
    // Rounded up so that a fractional size such as 23.5 gets 24 pixels and loses no edge.
    width = static_cast<int>(std::ceil(nw));
    height = static_cast<int>(std::ceil(nh));
  } else if (width <= 0) {
    width = std::max(1, static_cast<int>(std::lround(nw * height / nh)));
  } else if (height <= 0) {
    height = std::max(1, static_cast<int>(std::lround(nh * width / nw)));
  }
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
  auto cr = Cairo::Context::create(surface);
  RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
  if (!rsvg::renderDocument(handle, cr->cobj(), &viewport, nullptr)) return {};
  // Pending drawing must reach the surface's memory before its pixels are copied into the pixbuf.
  surface->flush();
  return Gdk::Pixbuf::create(surface, 0, 0, width, height);
}

Glib::RefPtr<Gdk::Pixbuf> decodeSvg(const std::vector<unsigned char>& bytes, int width, int height) {
  RsvgHandle* handle = rsvg::newFromData(bytes.data(), bytes.size(), nullptr);
  if (!handle) return {};
  auto pb = renderSvg(handle, width, height);
  g_object_unref(handle);
  return pb;
}

Glib::RefPtr<Gdk::Pixbuf> decodeOther(const std::vector<unsigned char>& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err) != FALSE;
  // The loader must be closed before its last reference goes, even after a failed write. Closing
  // also finishes the decoding, so a truncated file can fail only here. After a failed write err
  // is already set, and GLib does not allow a second error to be stored over it.
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) != FALSE && ok;
  g_clear_error(&err);
  Glib::RefPtr<Gdk::Pixbuf> result;
  if (ok) {
    // The loader owns this pixbuf, so the wrapper takes a reference of its own to outlive the
    // loader.
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) result = Glib::wrap(pb, true);
  }
  g_object_unref(loader);
  return result;
}

}  // namespace

std::string AssetImages::assetRoot() {
  if (!rootOverride().empty()) return rootOverride();
  // The program's folder does not change while it runs; icons and pictures
  // ask for it at every draw.
  static const std::string programFolder = [] {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string(".") : exe.parent_path().string();
  }();
  return programFolder;
}

void AssetImages::setAssetRoot(const std::string& root) { rootOverride() = root; }

// Gives the file's path under the asset root, or an empty string when the name leaves the assets
// folder. "icons/a.png" and "assets/icons/a.png" give the same path, while "../a.png" becomes
// "assets/../a.png", normalizes to "a.png" and is refused. The file itself need not exist.
std::string AssetImages::resolve(const std::string& assetPath) {
  fs::path rel(assetPath.rfind("assets/", 0) == 0 ? assetPath : "assets/" + assetPath);
  rel = rel.lexically_normal();
  if (rel.is_absolute() || rel.empty() || *rel.begin() != "assets") return "";
  for (const auto& part : rel)
    if (part == "..") return "";
  return (fs::path(assetRoot()) / rel).string();
}

Glib::RefPtr<Gdk::Pixbuf> AssetImages::load(const std::string& assetPath, int width, int height) {
  const std::string path = resolve(assetPath);
  if (path.empty()) return {};
  return decode(readFile(path), width, height);
}

Glib::RefPtr<Gdk::Pixbuf> AssetImages::decode(const std::vector<unsigned char>& bytes, int width, int height) {
  if (bytes.empty()) return {};
  // SVG takes the size into its rendering; the bitmap formats are decoded at full size and scaled
  // afterwards.
  if (isWebp(bytes)) return scaled(decodeWebp(bytes), width, height);
  if (looksLikeSvg(bytes)) return decodeSvg(bytes, width, height);
  return scaled(decodeOther(bytes), width, height);
}

// Returns a PNG that must already have exactly the given pixel size, for callers that draw it
// unscaled. The cache owns the surface, so the caller must not destroy it.
cairo_surface_t* AssetImages::preparedBitmap(const std::string& assetPath, int width, int height) {
  struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  };
  static std::map<std::string, std::unique_ptr<cairo_surface_t, SurfaceDeleter>> loaded;
  const std::string path = resolve(assetPath);
  if (path.empty()) return nullptr;
  auto it = loaded.find(path);
  if (it == loaded.end()) {
    cairo_surface_t* surface = nullptr;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
      surface = cairo_image_surface_create_from_png(path.c_str());
      // Cairo returns an error surface rather than null on failure, so the status decides; that
      // surface has to be destroyed as well.
      if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(surface) != width ||
          cairo_image_surface_get_height(surface) != height) {
        cairo_surface_destroy(surface);
        surface = nullptr;
      }
    }
    // A null result is stored too, so a missing or unfit file is not looked for at every draw.
    it = loaded.emplace(path, std::unique_ptr<cairo_surface_t, SurfaceDeleter>(surface)).first;
  }
  return it->second.get();
}

// Owns the parsed document. A width or height of 0 means it states no size, and paintPicture()
// then uses the view's side.
struct ImageView::Svg {
  RsvgHandle* handle = nullptr;
  double width = 0, height = 0;
  ~Svg() {
    if (handle) g_object_unref(handle);
  }
};

// The picture as last drawn, at the view's size in device pixels.
struct ImageView::Drawn {
  Cairo::RefPtr<Cairo::Surface> surface;
  int width = 0, height = 0, scale = 1;
  ImageFit fit = ImageFit::kContain;
};

namespace {

// The picture as drawn, moved into a pixmap like the window it is painted
// on: the display server holds its pixels, not this program (a window-sized
// background is 1.4 MB), and each repaint copies it there instead of sending
// it again. Painted anywhere but on a window it stays as it is.
Cairo::RefPtr<Cairo::Surface> keptLike(const Cairo::RefPtr<Cairo::Context>& cr,
                                       const Cairo::RefPtr<Cairo::ImageSurface>& picture, int width, int height) {
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB) return picture;
  // In the window's units: the pixmap takes the window's device scale.
  auto kept = Cairo::RefPtr<Cairo::Surface>(
      new Cairo::Surface(cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, width, height), true));
  // A failed pixmap costs only the saving: the picture in memory is drawn instead.
  if (kept->get_status() != CAIRO_STATUS_SUCCESS) return picture;
  auto copy = Cairo::Context::create(kept);
  // Copies colour and alpha as they are instead of blending them with the new surface's content.
  copy->set_operator(Cairo::OPERATOR_SOURCE);
  copy->set_source(picture, 0, 0);
  copy->paint();
  kept->flush();
  return kept;
}

}  // namespace

ImageView::ImageView() = default;
ImageView::ImageView(const std::string& assetPath, ImageFit fit) : fit_(fit) { setAsset(assetPath); }
ImageView::~ImageView() = default;

// Drops everything of the previous picture and only checks that the new file exists; loadAsset()
// reads it at the first draw. A name that resolves to no file leaves the view empty.
void ImageView::setAsset(const std::string& assetPath) {
  svg_.reset();
  pixbuf_.reset();
  drawn_.reset();
  pendingPath_.clear();
  keepDecoded_ = false;
  const std::string path = AssetImages::resolve(assetPath);
  std::error_code ec;
  if (!path.empty() && fs::is_regular_file(path, ec)) {
    pendingPath_ = path;
    // The view goes by the file's name here, case included, not by its bytes as decode() does.
    pendingSvg_ = path.size() > 4 && path.compare(path.size() - 4, 4, ".svg") == 0;
  }
  queue_draw();
}

void ImageView::loadAsset(int scale) {
  if (pendingSvg_) {
    const auto bytes = readFile(pendingPath_);
    if (RsvgHandle* handle = bytes.empty() ? nullptr : rsvg::newFromData(bytes.data(), bytes.size(), nullptr)) {
      svg_ = std::make_unique<Svg>();
      svg_->handle = handle;
      if (!rsvg::intrinsicSizeInPixels(handle, &svg_->width, &svg_->height)) {
        svg_->width = svg_->height = 0;
      }
    }
  } else {
    // A bitmap made at twice the size ("name@2x.png" beside it) is drawn on a
    // doubled screen, so that it keeps its pixels there too.
    if (scale >= 2) {
      const fs::path path(pendingPath_);
      const fs::path doubled = path.parent_path() / (path.stem().string() + "@2x" + path.extension().string());
      std::error_code ec;
      if (fs::is_regular_file(doubled, ec)) pixbuf_ = AssetImages::decode(readFile(doubled.string()));
    }
    // Also the way back when the doubled bitmap is absent or cannot be decoded.
    if (!pixbuf_) pixbuf_ = AssetImages::decode(readFile(pendingPath_));
  }
}

void ImageView::setPixbuf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
  svg_.reset();
  drawn_.reset();
  // An empty path sends on_draw() straight to paintPicture(), past the kept rendering.
  pendingPath_.clear();
  pixbuf_ = pixbuf;
  queue_draw();
}

void ImageView::setFit(ImageFit fit) {
  fit_ = fit;
  queue_draw();
}

// True for a file that was found but not yet read, so it does not promise that the picture
// decodes.
bool ImageView::hasImage() const { return pixbuf_ || svg_ || !pendingPath_.empty(); }

void ImageView::on_unrealize() {
  // The kept surface may be a pixmap made for the window that is going away; the next draw after
  // realizing makes a new one.
  drawn_.reset();
  Gtk::DrawingArea::on_unrealize();
}

bool ImageView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int aw = get_allocated_width(), ah = get_allocated_height();
  if (pendingPath_.empty()) return paintPicture(cr, aw, ah);
  if (aw <= 0 || ah <= 0) return false;
  const int scale = std::max(1, get_scale_factor());
  // The kept rendering holds only for the exact size, scale and fit it was made with.
  if (!drawn_ || drawn_->width != aw || drawn_->height != ah || drawn_->scale != scale || drawn_->fit != fit_) {
    // A second size means a view that changes size: it keeps the decoded
    // file from then on instead of reading it again for every size.
    if (drawn_) keepDecoded_ = true;
    drawn_.reset();
    if (!pixbuf_ && !svg_) loadAsset(scale);
    // The surface has device pixels but is drawn on in the view's units: a 100x50 view at scale 2
    // gets 200x100 pixels, and paintPicture() still works with 100x50.
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, aw * scale, ah * scale);
    cairo_surface_set_device_scale(surface->cobj(), scale, scale);
    const bool painted = paintPicture(Cairo::Context::create(surface), aw, ah);
    surface->flush();
    // The kept rendering is enough for repaints, so the decoded file is released after a first
    // size.
    if (!keepDecoded_) {
      pixbuf_.reset();
      svg_.reset();
    }
    if (!painted) return false;
    drawn_ = std::make_unique<Drawn>(Drawn{keptLike(cr, surface, aw, ah), aw, ah, scale, fit_});
  }
  cr->save();
  cr->set_source(drawn_->surface, 0, 0);
  cr->paint();
  cr->restore();
  return true;
}

// Centres the picture in the view and returns false when there is nothing to draw. A 200x100
// picture in a 100x100 view has factors 0.5 and 1: cover takes 1 and draws 200x100 from x = -50,
// contain takes 0.5 and draws 100x50 from y = 25. Any other fit keeps both factors and stretches.
bool ImageView::paintPicture(const Cairo::RefPtr<Cairo::Context>& cr, double aw, double ah) {
  double iw = 0, ih = 0;
  if (pixbuf_) {
    iw = pixbuf_->get_width();
    ih = pixbuf_->get_height();
  } else if (svg_) {
    iw = svg_->width > 0 ? svg_->width : aw;
    ih = svg_->height > 0 ? svg_->height : ah;
  } else {
    return false;
  }
  if (iw <= 0 || ih <= 0 || aw <= 0 || ah <= 0) return false;
  double sx = aw / iw, sy = ah / ih;
  if (fit_ == ImageFit::kCover) sx = sy = std::max(sx, sy);
  if (fit_ == ImageFit::kContain) sx = sy = std::min(sx, sy);
  const double dw = iw * sx, dh = ih * sy;
  const double x = (aw - dw) / 2, y = (ah - dh) / 2;
  cr->save();
  // With cover the picture reaches past the view, so the overhang is cut off here.
  cr->rectangle(0, 0, aw, ah);
  cr->clip();
  if (svg_) {
    RsvgRectangle viewport{x, y, dw, dh};
    rsvg::renderDocument(svg_->handle, cr->cobj(), &viewport, nullptr);
  } else {
    cr->translate(x, y);
    cr->scale(sx, sy);
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, 0, 0);
    // The filter belongs to the source pattern, so it can be set only after the pixbuf has become
    // the source.
    cairo_pattern_set_filter(cairo_get_source(cr->cobj()), CAIRO_FILTER_GOOD);
    cr->paint();
  }
  cr->restore();
  return true;
}

}  // namespace nelvo::platform
