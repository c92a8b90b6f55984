/* Renders an SVG drawing into a square PNG: svg_to_png <in.svg> <out.png> <size> */
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <in.svg> <out.png> <size>\n", argv[0]);
    return 2;
  }
  int size = atoi(argv[3]);
  if (size <= 0 || size > 4096) return 2;
  GError* error = NULL;
  RsvgHandle* handle = rsvg_handle_new_from_file(argv[1], &error);
  if (!handle) {
    fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport = {0, 0, size, size};
  if (!rsvg_handle_render_document(handle, cr, &viewport, &error)) {
    fprintf(stderr, "%s: %s\n", argv[1], error->message);
    return 1;
  }
  cairo_destroy(cr);
  int rc = cairo_surface_write_to_png(surface, argv[2]) == CAIRO_STATUS_SUCCESS ? 0 : 1;
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return rc;
}
