/* Renders one of our SVG drawings into a PNG at build time:
 *   svg_to_png <in.svg> <out.png|out.webp> <width> [<height> [cover]]
 * Without a height the picture is square. A name ending in ".webp" gives a
 * lossy WebP (quality 90) for large opaque pictures such as backgrounds. The drawing keeps its aspect ratio
 * and is centred in the picture; the rest stays transparent. With "cover" the
 * drawing instead fills the picture and its longer side is cut evenly, as a
 * view that covers its area with the drawing shows it. The output is
 * written beside its final name and renamed, so an interrupted build never
 * leaves a half-written picture that looks up to date. */
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webp/encode.h>

static int ends_with(const char* text, const char* suffix) {
  size_t n = strlen(text), m = strlen(suffix);
  return n >= m && strcmp(text + n - m, suffix) == 0;
}

/* Cairo keeps premultiplied native-endian ARGB; WebP wants straight RGBA. */
static int write_webp(cairo_surface_t* surface, const char* path) {
  cairo_surface_flush(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  unsigned char* rgba = malloc((size_t)w * h * 4);
  if (!rgba) return 0;
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = (const uint32_t*)(data + (size_t)y * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];
      unsigned a = p >> 24, r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
      unsigned char* o = rgba + ((size_t)y * w + x) * 4;
      o[0] = a ? (unsigned char)((r * 255 + a / 2) / a) : 0;
      o[1] = a ? (unsigned char)((g * 255 + a / 2) / a) : 0;
      o[2] = a ? (unsigned char)((b * 255 + a / 2) / a) : 0;
      o[3] = (unsigned char)a;
    }
  }
  uint8_t* out = NULL;
  size_t size = WebPEncodeRGBA(rgba, w, h, w * 4, 90.0f, &out);
  free(rgba);
  if (size == 0) return 0;
  FILE* f = fopen(path, "wb");
  int ok = f && fwrite(out, 1, size, f) == size;
  if (f && fclose(f) != 0) ok = 0;
  WebPFree(out);
  return ok;
}

static int parse_size(const char* text, int* out) {
  char* end = NULL;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > 8192) return 0;
  *out = (int)value;
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6 || (argc == 6 && strcmp(argv[5], "cover") != 0)) {
    fprintf(stderr, "usage: %s <in.svg> <out.png|out.webp> <width> [<height> [cover]]\n", argv[0]);
    return 2;
  }
  const int cover = argc == 6;
  int width = 0, height = 0;
  if (!parse_size(argv[3], &width) || !parse_size(argc >= 5 ? argv[4] : argv[3], &height)) {
    fprintf(stderr, "%s: a size is a whole number from 1 to 8192\n", argv[0]);
    return 2;
  }
  GError* error = NULL;
  RsvgHandle* handle = rsvg_handle_new_from_file(argv[1], &error);
  if (!handle) {
    fprintf(stderr, "%s: %s\n", argv[1], error->message);
    g_error_free(error);
    return 1;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport = {0, 0, width, height};
  double natural_w = 0, natural_h = 0;
  if (cover && rsvg_handle_get_intrinsic_size_in_pixels(handle, &natural_w, &natural_h) && natural_w > 0 &&
      natural_h > 0) {
    const double sx = width / natural_w, sy = height / natural_h, scale = sx > sy ? sx : sy;
    viewport.width = natural_w * scale;
    viewport.height = natural_h * scale;
    viewport.x = (width - viewport.width) / 2;
    viewport.y = (height - viewport.height) / 2;
  }
  int rc = 0;
  if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
    fprintf(stderr, "%s: %s\n", argv[1], error->message);
    g_error_free(error);
    rc = 1;
  }
  cairo_destroy(cr);
  if (rc == 0) {
    size_t len = strlen(argv[2]);
    char* partial = malloc(len + 6);
    if (!partial) return 1;
    memcpy(partial, argv[2], len);
    memcpy(partial + len, ".part", 6);
    int written = ends_with(argv[2], ".webp") ? write_webp(surface, partial)
                                              : cairo_surface_write_to_png(surface, partial) == CAIRO_STATUS_SUCCESS;
    if (!written || rename(partial, argv[2]) != 0) {
      fprintf(stderr, "%s: cannot write the picture\n", argv[2]);
      remove(partial);
      rc = 1;
    }
    free(partial);
  }
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return rc;
}
