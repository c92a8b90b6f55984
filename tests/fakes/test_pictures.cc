/*
 * Encodes pixbufs as PNG bytes in memory, without a file.
 */
#include "tests/fakes/test_pictures.h"

namespace nelvo::test {

std::string pngOf(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf->gobj(), &buffer, &size, "png", nullptr, nullptr);
  // The size is passed because PNG data contains zero bytes; the copy lets the GLib buffer be
  // freed.
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

std::string solidPng(int width, int height, std::uint32_t rgba) {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, width, height);
  pixbuf->fill(rgba);
  return pngOf(pixbuf);
}

}  // namespace nelvo::test
