/* Renders one of our SVG drawings into a PNG at build time:
 *   svg_to_png <in.svg> <out.png> <width> [<height>]
 * Without a height the picture is square. The drawing keeps its aspect ratio
 * and is centred in the picture; the rest stays transparent. The output is
 * written beside its final name and renamed, so an interrupted build never
 * leaves a half-written picture that looks up to date. */
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int parse_size(const char* text, int* out) {
  char* end = NULL;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value <= 0 || value > 8192) return 0;
  *out = (int)value;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: %s <in.svg> <out.png> <width> [<height>]\n", argv[0]);
    return 2;
  }
  int width = 0, height = 0;
  if (!parse_size(argv[3], &width) || !parse_size(argc == 5 ? argv[4] : argv[3], &height)) {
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
    if (cairo_surface_write_to_png(surface, partial) != CAIRO_STATUS_SUCCESS || rename(partial, argv[2]) != 0) {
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
